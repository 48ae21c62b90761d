// The 28 parameters as a CLAP host lists them: stable ids, names, ranges, defaults, flags and texts,
// and the refusals of bad ids, values and texts.
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace kxtest;

namespace
{

// One row of the expected table: the CLAP-facing facts a host reads for one parameter.
struct ExpectedParam
{
    const char* id;
    clap_id clapId; // FNV-1a of the id string: fixed for good, hosts store it in their projects
    const char* name;
    double min, max, def;
    bool stepped;
    const char* defaultText;        // the parameter's text at its default
    std::vector<const char*> items; // choices: the text of every index
};

// A function-local static, built on the first call and shared by every test. Row order is the
// index order get_info must follow, and there are 28 rows.
const std::vector<ExpectedParam>& expectedParams()
{
    // Rows with a null defaultText skip the default-text check. A stepped row lists one text per
    // index from min to max; for lofimode, 0, 1 and 2 map to OFF, SAMPLER and TAPE.
    static const std::vector<ExpectedParam> table = {
        {"comp", 0xf042a7ea, "Comp", 0, 100, 29, false, "29.0", {}},
        {"input", 0xf9d86f7b, "In", -60, 12, 0, false, "0.0", {}},
        {"output", 0x79a94f04, "Out", -60, 12, 0, false, "0.0", {}},
        {"release", 0x1036ae7e, "Release", 10, 2000, 270, false, nullptr, {}},
        {"attack", 0x4595b8fd, "Attack", 0.1, 100, 15, false, nullptr, {}},
        {"scfreq", 0x9c0ad215, "Sidechain Freq", 20, 20000, 32, false, nullptr, {}},
        {"dynamic", 0x4f5296ae, "Dynamic", 0, 100, 21, false, "21", {}},
        {"scamount", 0x3955f377, "Sidechain", 0, 100, 100, false, "100", {}},
        {"xo1",
         0x8b6b752b,
         "Crossover 1",
         0,
         10,
         2,
         true,
         "50",
         {"30", "40", "50", "60", "70", "80", "90", "100", "120", "150", "180"}},
        {"xo2",
         0x8c6b76be,
         "Crossover 2",
         0,
         7,
         3,
         true,
         "300",
         {"150", "200", "250", "300", "400", "500", "600", "700"}},
        {"xo3",
         0x8d6b7851,
         "Crossover 3",
         0,
         6,
         3,
         true,
         "2.5K",
         {"1K", "1.5K", "2K", "2.5K", "3K", "4K", "5K"}},
        {"xo4",
         0x8e6b79e4,
         "Crossover 4",
         0,
         6,
         6,
         true,
         "14K",
         {"5K", "6K", "7K", "8K", "10K", "12K", "14K"}},
        {"lofimode", 0x328e36c2, "Lofi Mode", 0, 2, 1, true, "SAMPLER", {"OFF", "SAMPLER", "TAPE"}},
        {"lofiamt", 0x4a8d0a15, "Lofi", 0, 100, 63, false, "63.0", {}},
        {"dither", 0x2619c6c5, "Dither", 0, 2, 2, true, "24", {"12", "16", "24"}},
        {"autogain", 0xf3f99b49, "Gain Auto", 0, 1, 1, true, "On", {"Off", "On"}},
        {"aphase", 0xa80bdf03, "Analog Phase", 0, 1, 0, true, "Off", {"Off", "On"}},
        {"afreq", 0xf4ff4246, "Phase Freq", 20, 1000, 80, false, nullptr, {}},
        {"ashift",
         0x46a0ec68,
         "Phase Shift",
         0,
         2,
         1,
         true,
         "180\xC2\xB0",
         {"90\xC2\xB0", "180\xC2\xB0", "360\xC2\xB0"}},
        {"lowcut", 0x0f732d87, "Low Cut", 0, 3, 0, true, "OFF", {"OFF", "10", "20", "30"}},
        {"mix", 0xd78f5b61, "Mix", 0, 100, 100, false, "100", {}},
        {"stereo", 0xcc87a64d, "Stereo", 0, 2, 1, true, "DUAL", {"STEREO", "DUAL", "M/S"}},
        {"oversample", 0xeadd5a1d, "Oversample", 0, 2, 1, true, "4X", {"2X", "4X", "16X"}},
        {"upward", 0x53b83eaa, "Upward", 0, 100, 31, false, "31", {}},
        {"autosub", 0xccda6054, "Automatic Sub", 0, 1, 1, true, "On", {"Off", "On"}},
        {"loud", 0xf625882d, "Loud", 0, 1, 0, true, "Off", {"Off", "On"}},
        {"mask", 0xe7774569, "Mask", 0, 1, 0, true, "Off", {"Off", "On"}},
        {"knee", 0x385aba2a, "Knee", 0, 1, 1, true, "HARD", {"SOFT", "HARD"}},
    };
    return table;
}

// Plain values of a continuous parameter pass through single-precision normalisation.
double tolerance(const ExpectedParam& p)
{
    // Stepped parameters must match exactly. Continuous ones allow 1e-5 of the span: release runs
    // from 10 to 2000, so 1e-5 × 1990 = 0.0199.
    return p.stepped ? 0.0 : 1e-5 * (p.max - p.min);
}

std::string valueText(const PluginInstance& kx, clap_id id, double value)
{
    // The buffer is zero-filled and sized CLAP_NAME_SIZE. A refused call returns "(refused)", so a
    // mismatch prints readable text rather than leftover bytes.
    char buffer[CLAP_NAME_SIZE] = {};
    if (!kx.params->value_to_text(kx.plugin, id, value, buffer, sizeof(buffer)))
        return "(refused)";
    return buffer;
}

class ClapParams : public ::testing::Test
{
  protected:
    // A fatal assertion in SetUp makes gtest skip the test body, so no test runs with a null
    // params pointer.
    void SetUp() override { ASSERT_TRUE(kx.initialised && kx.params != nullptr); }

    TestHost host;
    // kx is declared after host, so host is built first and destroyed last, outliving the instance
    // that was given it.
    PluginInstance kx{host};
};

} // namespace

TEST_F(ClapParams, ListsTheParametersWithStableIdsRangesAndDefaults)
{
    const auto& expected = expectedParams();
    // The count must be 28 before indexes 0 to 27 are walked.
    ASSERT_EQ(kx.params->count(kx.plugin), expected.size());

    // Every reported id goes into a set. A duplicate would leave the set smaller than 28 after the
    // loop.
    std::set<clap_id> ids;
    for (uint32_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE(e.id);
        clap_param_info_t info{};
        ASSERT_TRUE(kx.params->get_info(kx.plugin, i, &info));
        ids.insert(info.id);
        EXPECT_EQ(info.id, e.clapId);
        EXPECT_STREQ(info.name, e.name);
        EXPECT_STREQ(info.module, "");
        // min and max are compared after a round trip through float. Attack's 0.1 has no exact
        // float, so the expected minimum is float(0.1) widened back to double.
        EXPECT_EQ(info.min_value, static_cast<double>(static_cast<float>(e.min)))
            << "ranges are single precision";
        EXPECT_EQ(info.max_value, static_cast<double>(static_cast<float>(e.max)));
        // A host shows and stores the default as it is: the definition's own value, not a value
        // rounded through the normalised range.
        EXPECT_EQ(info.default_value, e.def);
        EXPECT_NE(info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, e.stepped);
        EXPECT_EQ(info.flags & (CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_BYPASS), 0u);
        // The live value is compared exactly with the unrounded default, unlike min and max.
        EXPECT_EQ(kx.value(e.clapId), e.def) << "a new instance starts at its defaults";
    }
    EXPECT_EQ(ids.size(), expected.size()) << "parameter ids must be unique";

    clap_param_info_t info{};
    // Index 28, one past the end, is refused, and so is a null info pointer.
    EXPECT_FALSE(kx.params->get_info(kx.plugin, static_cast<uint32_t>(expected.size()), &info));
    EXPECT_FALSE(kx.params->get_info(kx.plugin, 0, nullptr));
}

TEST_F(ClapParams, TextsComeFromTheParametersOwnTexts)
{
    for (const auto& e : expectedParams())
    {
        SCOPED_TRACE(e.id);
        if (e.defaultText != nullptr)
        {
            EXPECT_EQ(valueText(kx, e.clapId, e.def), e.defaultText);
        }

        for (size_t index = 0; index < e.items.size(); ++index)
        {
            // Each choice index prints as its item, and the item parses back to exactly that
            // index.
            EXPECT_EQ(valueText(kx, e.clapId, static_cast<double>(index)), e.items[index]);
            double parsed = -1.0;
            ASSERT_TRUE(kx.params->text_to_value(kx.plugin, e.clapId, e.items[index], &parsed))
                << e.items[index];
            EXPECT_EQ(parsed, static_cast<double>(index)) << e.items[index];
        }

        if (!e.stepped)
        {
            // A value's text reads back as the same value, at both ends of the range and inside it.
            // Values the range holds exactly (its ends, the default) come back unchanged.
            for (const double v : {e.min, e.def, e.max})
            {
                const auto shown = valueText(kx, e.clapId, v);
                double parsed = std::nan("");
                ASSERT_TRUE(kx.params->text_to_value(kx.plugin, e.clapId, shown.c_str(), &parsed)) << shown;
                // The parsed value must equal v rounded through float; for attack's 0.1 that is
                // float(0.1), not 0.1.
                EXPECT_EQ(parsed, static_cast<double>(static_cast<float>(v))) << shown;
                // Printing the parsed value again must give the same text, so the round trip is
                // stable.
                EXPECT_EQ(valueText(kx, e.clapId, parsed), shown);
            }
            // The midpoint need not survive the float round trip, so it is compared within
            // tolerance: comp's midpoint is 50 and its tolerance is 0.001.
            const auto middle = 0.5 * (e.min + e.max);
            const auto shown = valueText(kx, e.clapId, middle);
            double parsed = std::nan("");
            ASSERT_TRUE(kx.params->text_to_value(kx.plugin, e.clapId, shown.c_str(), &parsed)) << shown;
            EXPECT_NEAR(parsed, middle, tolerance(e)) << shown;
        }
    }
}

TEST_F(ClapParams, AValueTheHostSetsReadsBackAsSet)
{
    // Every parameter driven away from its default and back: the host reads back what it wrote, so
    // it never sees a change it did not make (and never stores a value other than its own).
    for (const auto& e : expectedParams())
    {
        SCOPED_TRACE(e.id);
        // Ending on def leaves every parameter back at its default before the next row is driven.
        for (const double v : {e.min, e.max, e.def})
        {
            InputEvents in;
            in.addValue(0, e.clapId, v);
            OutputEvents out;
            // The fixture never activates, so this is a flush from the main thread while inactive,
            // a case the misuse tests treat as allowed.
            kx.params->flush(kx.plugin, in.list(), out.list());
            EXPECT_EQ(kx.value(e.clapId), static_cast<double>(static_cast<float>(v)));
        }
    }
}

TEST_F(ClapParams, RefusesUnknownIdsOutOfRangeValuesAndForeignTexts)
{
    // An id absent from the table.
    const clap_id unknown = 0x12345678;
    const clap_id comp = ids::comp, lofimode = ids::lofimode, loud = ids::loud;
    double v = 0.0;
    char buffer[64] = {};

    EXPECT_FALSE(kx.params->get_value(kx.plugin, unknown, &v));
    EXPECT_FALSE(kx.params->get_value(kx.plugin, CLAP_INVALID_ID, &v));
    // A null output pointer is refused even for a valid id.
    EXPECT_FALSE(kx.params->get_value(kx.plugin, comp, nullptr));
    EXPECT_FALSE(kx.params->value_to_text(kx.plugin, unknown, 0.0, buffer, sizeof(buffer)));
    EXPECT_FALSE(kx.params->text_to_value(kx.plugin, unknown, "1", &v));

    struct BadValue
    {
        clap_id id;
        double value;
    };
    // Out of range or not finite: comp outside 0 to 100, NaN and infinity, lofimode above its
    // maximum index 2, and loud below 0.
    for (const auto& bad : {BadValue{comp, -0.1}, BadValue{comp, 100.5}, BadValue{comp, std::nan("")},
                            BadValue{comp, INFINITY}, BadValue{lofimode, 3.0}, BadValue{loud, -1.0}})
        EXPECT_FALSE(kx.params->value_to_text(kx.plugin, bad.id, bad.value, buffer, sizeof(buffer)))
            << "id " << bad.id << " value " << bad.value;
    // A null buffer or a zero size is refused.
    EXPECT_FALSE(kx.params->value_to_text(kx.plugin, comp, 1.0, nullptr, 16));
    EXPECT_FALSE(kx.params->value_to_text(kx.plugin, comp, 1.0, buffer, 0));

    struct BadText
    {
        clap_id id;
        const char* text;
    };
    // Unparsable text, empty text, and numbers outside the range (250 and -3 for comp, 7 for
    // lofimode) are all refused, as are words that are no item.
    for (const auto& bad :
         {BadText{comp, "abc"}, BadText{comp, ""}, BadText{comp, "250"}, BadText{comp, "-3"},
          BadText{lofimode, "VINYL"}, BadText{lofimode, "7"}, BadText{loud, "maybe"}})
    {
        // v is reset to 42 before each text, so any write by a refused call shows up.
        v = 42.0;
        EXPECT_FALSE(kx.params->text_to_value(kx.plugin, bad.id, bad.text, &v)) << "'" << bad.text << "'";
        EXPECT_EQ(v, 42.0) << "a refused text leaves the output alone";
    }
    EXPECT_FALSE(kx.params->text_to_value(kx.plugin, comp, nullptr, &v));
    EXPECT_FALSE(kx.params->text_to_value(kx.plugin, comp, "12", nullptr));

    // Texts are read in the C locale whatever the host's, and matched without regard to case.
    ASSERT_TRUE(kx.params->text_to_value(kx.plugin, comp, " 12.5 ", &v));
    // Spaces around the number are accepted, and the value comes back as float 12.5 widened.
    EXPECT_EQ(v, static_cast<double>(12.5f));
    // The text 12.53 reads back as exactly 12.5, so parsing snaps the value rather than keeping
    // every digit.
    ASSERT_TRUE(kx.params->text_to_value(kx.plugin, comp, "12.53", &v));
    EXPECT_EQ(v, static_cast<double>(12.5f)) << "a stepped range reads a text as the step it lands on";
    // Lowercase "tape" matches the item TAPE and gives index 2.
    ASSERT_TRUE(kx.params->text_to_value(kx.plugin, lofimode, "tape", &v));
    EXPECT_EQ(v, 2.0);
}
