#!/usr/bin/python3
"""Designs the two built-in LOFI impulse tables and writes them as engine source.

Each table is a minimum-phase response whose magnitude follows a list of points (dB at Hz): a smooth curve
through the points is turned into a minimum-phase response, cut to the table length, then refined by
alternating projections (target magnitude in frequency, table length in time) and a least-squares fit of
slow components for the lowest frequencies, where the table length limits the resolution.
Magnitudes are measured as the engine reads a table: zero-padded real FFT of four times the table length
(rounded up to a power of two), magnitude per bin, linear interpolation between bins.

  /usr/bin/python3 tools/design_impulse_tables.py          writes engine/tables/SamplerImpulseTable.cpp and
                                                           engine/tables/TapeImpulseTable.cpp
  /usr/bin/python3 tools/design_impulse_tables.py --check  reads them back and checks every point
Needs numpy and scipy (Debian: python3-numpy, python3-scipy).
"""
import math
import os
import re
import sys

import numpy as np
from scipy.interpolate import PchipInterpolator
from scipy.optimize import least_squares

RATE = 44100.0
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Frequencies (Hz) at which both magnitude responses are designed, and the dB values there.
LISTED_HZ = [0, 5, 10, 20, 31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 10000, 12500, 16000, 18000, 19000,
             20000, 21000, 21500, 22000]
SAMPLER_DB = [-14.1, -5.0, -1.2, -0.7, -0.4, -0.3, -0.2, -0.2, -0.2, -0.2, -0.1, 0.0, 0.6, 0.8, 1.1, 1.4, 1.4, 1.4,
              1.3, -1.3, -7.5, -18.2]
TAPE_DB = [-3.6, 2.8, 1.3, 7.9, -0.2, 0.4, 2.0, 1.4, -0.5, -1.1, -0.9, -0.6, -1.1, -1.6, -3.0, -4.5, -7.9, -10.2,
           -12.9, -18.0, -21.7, -42.6]

# Further points of each shape: converter-like top (maximum +1.40 dB near 18.2 kHz, 0 dB at 20.8 kHz, -3.1 dB at
# 21.2 kHz); tape-like rippled head bump, lift near 138 Hz, dip near 600 Hz, small ripple from 1 to 10 kHz.
SAMPLER_EXTRA = [(16000, 1.38), (18200, 1.40), (19000, 1.38), (20800, 0.0), (21200, -3.1)]
TAPE_EXTRA = [(3, 9.3), (16, -4.9), (19.4, 8.5), (27.5, -2.6), (40, 0.6), (80, 0.9), (100, 1.4), (138, 2.1),
              (600, -0.7), (750, -0.55), (1500, -0.8), (3000, -1.5), (5000, -0.3), (6500, -1.9), (9000, -1.4)]

SAMPLER_SUM = -0.1975  # the sampler table's samples sum to this: low-end blocking with a sign flip at 0 Hz

# The points checked, with the tolerance in dB.
TOLERANCE_DB = 0.3
SAMPLER_CHECKS = list(zip(LISTED_HZ, SAMPLER_DB)) + [(18200, 1.40), (20800, 0.0), (21200, -3.1)]
TAPE_CHECKS = list(zip(LISTED_HZ, TAPE_DB)) + [(3, 9.3), (16, -4.9), (19.4, 8.5), (27.5, -2.6), (138, 2.1),
                                               (600, -0.7)]


def padded_size(length):
    return 1 << (int(math.ceil(math.log2(length))) + 2)


def measure_db(table, freqs):
    """Magnitude in dB at freqs, read as the engine reads a table."""
    n1 = padded_size(len(table))
    mag = np.abs(np.fft.rfft(np.asarray(table, np.float64), n1))
    p = np.asarray(freqs, np.float64) * n1 / RATE
    j = np.minimum(p.astype(np.int64), n1 // 2 - 1)
    t = p - j
    return 20.0 * np.log10(mag[j] * (1.0 - t) + t * mag[j + 1])


def anchors_of(listed_db, extra):
    points = {f: d for f, d in zip(LISTED_HZ, listed_db)}
    points.update(dict(extra))
    return sorted(points.items())


def warp(f):
    # Close to linear below 5 Hz, logarithmic above: the points are dense at both ends.
    return np.arcsinh(np.asarray(f, np.float64) / 5.0)


def target_db(anchors, f):
    fa = np.array([a[0] for a in anchors], np.float64)
    da = np.array([a[1] for a in anchors], np.float64)
    curve = PchipInterpolator(warp(fa), da, extrapolate=True)
    f = np.asarray(f, np.float64)
    return curve(warp(np.minimum(f, fa[-1]))) - np.maximum(f - fa[-1], 0.0) * 0.05


def minimum_phase(magnitude_half, n):
    """Minimum-phase impulse response of a magnitude given on bins 0..n/2 of an n-point grid."""
    full = np.concatenate([magnitude_half, magnitude_half[-2:0:-1]])
    cepstrum = np.fft.ifft(np.log(np.maximum(full, 1e-9))).real
    fold = np.zeros(n)
    fold[0] = cepstrum[0]
    fold[1:n // 2] = 2.0 * cepstrum[1:n // 2]
    fold[n // 2] = cepstrum[n // 2]
    return np.fft.ifft(np.exp(np.fft.fft(fold))).real


def project(h, anchors, dc, iterations, quiet_after, quiet_level):
    """Alternating projections: the target magnitude on the padded grid, the sign of the 0 Hz value, the table
    length, and a bound on the samples after quiet_after (relative to the first)."""
    length = len(h)
    n1 = padded_size(length)
    target = 10.0 ** (target_db(anchors, np.arange(n1 // 2 + 1) * RATE / n1) / 20.0)
    for _ in range(iterations):
        spectrum = np.fft.rfft(h, n1)
        spectrum = target * np.exp(1j * np.angle(spectrum))
        if dc is not None:
            spectrum[0] = dc
        h = np.fft.irfft(spectrum, n1)[:length]
        bound = abs(h[0]) * quiet_level
        h[quiet_after + 1:] = np.clip(h[quiet_after + 1:], -bound, bound)
    return h


def refine_low_end(h, anchors, top_hz, span, count, dc):
    """Least-squares fit of slow cosine components, faded out by sample span, so that the points below top_hz
    are met (and those up to 1 kHz kept)."""
    length = len(h)
    n1 = padded_size(length)
    n = np.arange(length)
    fade = np.where(n < span, 0.5 + 0.5 * np.cos(math.pi * np.minimum(n, span) / span), 0.0)
    basis = np.array([np.cos(math.pi * k * (n + 0.5) / span) * fade for k in range(count)])
    points = [(f, d) for f, d in anchors if f <= 1000.0]
    guide = np.linspace(0.0, top_hz, 240)
    freqs = np.concatenate([[f for f, _ in points], guide])
    wanted = np.concatenate([[d for _, d in points], target_db(anchors, guide)])
    weight = np.concatenate([np.full(len(points), 100.0), np.full(len(guide), 2.0)])
    p = freqs * n1 / RATE
    j = np.minimum(p.astype(np.int64), n1 // 2 - 1)
    t = p - j
    spectrum0 = np.fft.rfft(h, n1)
    basis_spectra = np.fft.rfft(basis, n1, axis=1)  # count x bins; the table is linear in the weights

    def residuals(a):
        spectrum = spectrum0 + a @ basis_spectra
        mag = np.abs(spectrum)
        db = 20.0 * np.log10(mag[j] * (1.0 - t) + t * mag[j + 1])
        out = [(db - wanted) * weight, a * 3000.0]
        if dc is not None:
            out.append([(spectrum[0].real - dc) * 4000.0])
        return np.concatenate(out)

    solution = least_squares(residuals, np.zeros(count), method="trf", x_scale=1e-4, max_nfev=400)
    return h + solution.x @ basis


def design(length, listed_db, extra, dc, low_top_hz, low_span, low_count, quiet_after, quiet_level):
    anchors = anchors_of(listed_db, extra)
    freqs = [f for f, _ in anchors]
    wanted = np.array([d for _, d in anchors])
    shaping = list(anchors)
    big = 1 << 20
    for _ in range(4):
        # Where the table length keeps a point from being met, aim the curve past it and try again.
        magnitude = 10.0 ** (target_db(shaping, np.arange(big // 2 + 1) * RATE / big) / 20.0)
        h = minimum_phase(magnitude, big)[:length]
        h = project(h, shaping, dc, 300, quiet_after, quiet_level)
        error = wanted - measure_db(h, freqs)
        shaping = [(f, d + (e if f > low_top_hz else 0.0)) for (f, d), e in zip(shaping, error)]
    h = refine_low_end(h, anchors, low_top_hz, low_span, low_count, dc)
    return np.asarray(h, np.float32)


def write_table(path, name, description, table):
    values = ["%.9g" % float(v) for v in table]
    values = [v + ("f" if ("." in v or "e" in v) else ".0f") for v in values]
    lines = ["    " + ", ".join(values[i:i + 8]) + "," for i in range(0, len(values), 8)]
    with open(path, "w") as out:
        out.write("// %s\n" % description)
        out.write("// Generated by tools/design_impulse_tables.py; regenerate rather than edit.\n")
        out.write("// clang-format off\n")
        out.write('#include "engine/tables/ImpulseTables.h"\n\nnamespace kx\n{\n\n')
        out.write("const float %s[%d] = {\n" % (name, len(table)))
        out.write("\n".join(lines))
        out.write("\n};\n\n} // namespace kx\n")


def read_table(path):
    text = open(path).read()
    body = text[text.index("{", text.index("= {")) + 1:text.rindex("};")]
    return np.array([float(v.rstrip("f")) for v in re.findall(r"[-+0-9.eE]+f", body)], np.float32)


def check(name, table, length, checks, dc):
    ok = len(table) == length
    print("%s: %d samples%s" % (name, len(table), "" if ok else " (expected %d)" % length))
    measured = measure_db(table, [f for f, _ in checks])
    worst = 0.0
    for (f, want), got in zip(checks, measured):
        error = got - want
        worst = max(worst, abs(error))
        flag = "" if abs(error) <= TOLERANCE_DB else "   <-- outside %.1f dB" % TOLERANCE_DB
        print("  %8.1f Hz  %+7.2f dB  (wanted %+6.1f, %+.3f)%s" % (f, got, want, error, flag))
    ok = ok and worst <= TOLERANCE_DB
    h = table.astype(np.float64)
    energy = np.cumsum(h * h)
    quiet = np.nonzero(np.abs(h) > abs(h[0]) * 1e-3)[0]
    print("  largest |sample| at %d; first samples %s" % (int(np.argmax(np.abs(h))), np.round(h[:4], 6)))
    print("  sum %.5f, energy %.4f (%+.2f dB), 99%% of it by sample %d, 99.9%% by %d, last within 60 dB of the "
          "first: %d" % (h.sum(), energy[-1], 10 * math.log10(energy[-1]), np.searchsorted(energy, 0.99 * energy[-1]),
                         np.searchsorted(energy, 0.999 * energy[-1]), quiet.max()))
    ok = ok and int(np.argmax(np.abs(h))) == 0
    if dc is not None:
        ok = ok and abs(h.sum() - dc) < 0.002
    return ok


def main():
    sampler_path = os.path.join(ROOT, "engine", "tables", "SamplerImpulseTable.cpp")
    tape_path = os.path.join(ROOT, "engine", "tables", "TapeImpulseTable.cpp")
    if "--check" not in sys.argv:
        sampler = design(4096, SAMPLER_DB, SAMPLER_EXTRA, SAMPLER_SUM, 200.0, 4096, 40, 178, 0.9e-3)
        write_table(sampler_path, "samplerImpulseTable",
                    "SAMPLER impulse table at 44100 Hz: converter-like, low end blocked, steep cut above 21 kHz.",
                    sampler)
        tape = design(16384, TAPE_DB, TAPE_EXTRA, None, 200.0, 12288, 150, 16384, 0.0)
        write_table(tape_path, "tapeImpulseTable",
                    "TAPE impulse table at 44100 Hz: rippled head bump, lift near 138 Hz, gradual loss of the top.",
                    tape)
    ok = check("samplerImpulseTable", read_table(sampler_path), 4096, SAMPLER_CHECKS, SAMPLER_SUM)
    ok = check("tapeImpulseTable", read_table(tape_path), 16384, TAPE_CHECKS, None) and ok
    print("tables match" if ok else "TABLES DO NOT MATCH")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
