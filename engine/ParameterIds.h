// The host parameters' id strings, read by the engine, the editor, the CLAP wrapper and the tests. Hosts
// store these ids in sessions and automation (the CLAP ids are their hashes): their text never changes.
#pragma once

namespace kx::ids
{
inline constexpr const char* comp = "comp";
inline constexpr const char* input = "input";
inline constexpr const char* output = "output";
inline constexpr const char* release = "release";
inline constexpr const char* attack = "attack";
inline constexpr const char* scfreq = "scfreq";
inline constexpr const char* dynamic = "dynamic";
inline constexpr const char* scamount = "scamount";
inline constexpr const char* xo1 = "xo1";
inline constexpr const char* xo2 = "xo2";
inline constexpr const char* xo3 = "xo3";
inline constexpr const char* xo4 = "xo4";
inline constexpr const char* lofimode = "lofimode";
inline constexpr const char* lofiamt = "lofiamt";
inline constexpr const char* dither = "dither";
inline constexpr const char* autogain = "autogain";
inline constexpr const char* aphase = "aphase";
inline constexpr const char* afreq = "afreq";
inline constexpr const char* ashift = "ashift";
inline constexpr const char* lowcut = "lowcut";
inline constexpr const char* mix = "mix";
inline constexpr const char* stereo = "stereo";
inline constexpr const char* oversample = "oversample";
inline constexpr const char* upward = "upward";
inline constexpr const char* autosub = "autosub";
inline constexpr const char* loud = "loud";
inline constexpr const char* mask = "mask";
inline constexpr const char* knee = "knee";

// The four crossover split choices, xo1 (SUB/LOW) to xo4 (HIGH/AIR).
inline constexpr const char* crossovers[] = {xo1, xo2, xo3, xo4};
} // namespace kx::ids
