// Saving and restoring state blobs, including bad data and states written by older versions.
#include "ProcessorHarness.h"
#include "engine/KX1Processor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::MemoryBlock saveState(KX1Processor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

void restore(KX1Processor& processor, const juce::MemoryBlock& block)
{
    // The size is cast to int because setStateInformation takes an int length.
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// A blob in the framework's binary wrapper around the given XML text.
juce::MemoryBlock blobFromXml(const juce::String& xmlText)
{
    juce::MemoryBlock block;
    // copyXmlToBinary writes the magic, a little-endian length, the UTF-8 text and a terminating
    // zero byte; the text passed in must be well-formed XML.
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xmlText), block);
    return block;
}

juce::String savedXml(KX1Processor& processor)
{
    const auto block = saveState(processor);
    // Skips the 8-byte header (magic and length) and drops the trailing zero byte, so a 100-byte
    // blob yields 91 bytes of text.
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8,
                                  static_cast<int>(block.getSize()) - 9);
}

std::vector<float> parameterValues(KX1Processor& processor)
{
    // One normalised 0-to-1 value per parameter, in the processor's parameter order, so two
    // instances' lists compare index by index.
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back(p->getValue());
    return values;
}

void setParameter(KX1Processor& processor, const char* id, float value)
{
    auto* p = processor.apvts.getParameter(id);
    // Takes the value in the parameter's own units and converts it to the normalised form before
    // setting it, notifying the host as an edit would.
    p->setValueNotifyingHost(p->convertTo0to1(value));
}

std::uint32_t le32(const juce::MemoryBlock& block, size_t offset)
{
    // Reads four bytes at `offset` as a little-endian word whatever the host's byte order; offset
    // 4 is the wrapper's length field.
    return juce::ByteOrder::littleEndianInt(static_cast<const char*>(block.getData()) + offset);
}
} // namespace

TEST(State, DefaultBlobLayout)
{
    KX1Processor processor;
    const auto block = saveState(processor);
    // More than the 9 bytes of header and terminator, so some text follows.
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(juce::String::fromUTF8(static_cast<const char*>(block.getData()), 4), "VC2!");
    // The length field counts only the text: the blob's size less the 8-byte header and the zero
    // byte.
    EXPECT_EQ(le32(block, 4), block.getSize() - 9);
    EXPECT_EQ(static_cast<const char*>(block.getData())[block.getSize() - 1], 0);

    const auto text = savedXml(processor);
    // The declaration and the root share one line, separated by a space, and no newline appears
    // anywhere in the text.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KX1 ")) << text;
    EXPECT_FALSE(text.containsChar('\n'));
    const auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "KX1");
    // The routing words are written as decimal attributes of the root: 3964927 is 0x3C7FFF and
    // 274690 is 0x43102, the same words a restore with none of the routing attributes yields in
    // RestoreRules.
    EXPECT_EQ(xml->getStringAttribute("mask3"), "3964927");
    EXPECT_EQ(xml->getStringAttribute("order3"), "274690");
    EXPECT_EQ(xml->getNumChildElements(), 28);
    // The routing words are added only to the saved copy; the parameter tree keeps no such
    // property.
    EXPECT_FALSE(processor.apvts.state.hasProperty("mask3")) << "only the copy gets the routing words";
}

TEST(State, RoundTripIntoANewInstance)
{
    KX1Processor source;
    const std::pair<const char*, float> changes[] = {
        {kx::ids::comp, 71.3f},      {kx::ids::input, -12.5f},    {kx::ids::output, 3.2f},
        {kx::ids::release, 1234.5f}, {kx::ids::attack, 0.37f},    {kx::ids::scfreq, 4321.0f},
        {kx::ids::dynamic, 77.0f},   {kx::ids::scamount, 12.0f},  {kx::ids::xo1, 9.0f},
        {kx::ids::xo2, 1.0f},        {kx::ids::xo3, 5.0f},        {kx::ids::xo4, 2.0f},
        {kx::ids::lofimode, 2.0f},   {kx::ids::lofiamt, 12.3f},   {kx::ids::dither, 0.0f},
        {kx::ids::autogain, 0.0f},   {kx::ids::aphase, 1.0f},     {kx::ids::afreq, 333.0f},
        {kx::ids::ashift, 2.0f},     {kx::ids::lowcut, 3.0f},     {kx::ids::mix, 42.0f},
        {kx::ids::stereo, 2.0f},     {kx::ids::oversample, 2.0f}, {kx::ids::upward, 5.0f},
        {kx::ids::autosub, 0.0f},    {kx::ids::loud, 1.0f},       {kx::ids::mask, 1.0f},
        {kx::ids::knee, 0.0f},
    };
    for (const auto& [id, value] : changes)
        setParameter(source, id, value);
    source.routeMask = 0x1ABCDEFu;
    // The order is checked below only against the source's packed word, so the round trip holds
    // whatever packing setOrder uses.
    source.setOrder({4, 2, 0, 3, 1});

    KX1Processor restored;
    restore(restored, saveState(source));
    const auto expected = parameterValues(source);
    const auto actual = parameterValues(restored);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6f)
            << source.getParameters()[static_cast<int>(i)]->getName(20);
    // 0x1ABCDEF fits in 25 bits, the width a restored mask is held to, so it survives unchanged.
    EXPECT_EQ(restored.routeMask.load(), 0x1ABCDEFu);
    EXPECT_EQ(restored.moduleOrder.load(), source.moduleOrder.load());
}

TEST(State, InvalidOrderIsSavedAsIdentity)
{
    KX1Processor processor;
    // Read as nibbles, 4, 3, 1, 0, 0 repeats 0 and lacks 2, so it is no permutation of the five
    // indices and is saved as the identity 0x43210, which is 274960.
    processor.moduleOrder = 0x43100u;
    EXPECT_EQ(juce::parseXML(savedXml(processor))->getStringAttribute("order3"), "274960");
}

TEST(State, BadBlobsChangeNothing)
{
    KX1Processor processor;
    setParameter(processor, kx::ids::comp, 55.0f);
    processor.routeMask = 0x12345u;
    processor.moduleOrder = 0x01234u;
    const auto before = saveState(processor);

    // A well-formed blob; the bad cases are derived from it or built by hand, and it is accepted
    // at the end, so each rejection comes from its damage alone.
    const auto good =
        blobFromXml("<KX1 mask3=\"1\" order3=\"274960\"><PARAM id=\"comp\" value=\"3\"/></KX1>");
    // Overwrites bytes 4 to 7, the length field, with `length` in little-endian order on any host.
    auto withLength = [&good](std::int32_t length)
    {
        auto copy = good;
        juce::ByteOrder::littleEndianInt(copy.getData());
        auto* p = static_cast<char*>(copy.getData()) + 4;
        const auto le = juce::ByteOrder::swapIfBigEndian(static_cast<std::uint32_t>(length));
        std::memcpy(p, &le, 4);
        return copy;
    };
    auto withMagic = [&good](const char* magic)
    {
        auto copy = good;
        // Overwrites only the four magic bytes, leaving a valid length and text.
        std::memcpy(copy.getData(), magic, 4);
        return copy;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };
    const Case cases[] = {
        {"empty", juce::MemoryBlock()},
        {"eight bytes", juce::MemoryBlock(good.getData(), 8)},
        {"wrong magic", withMagic("VC1!")},
        {"length zero", withLength(0)},
        {"length negative", withLength(-5)},
        {"not xml", blobFromXml("<a/>").isEmpty() ? juce::MemoryBlock() : [] {
             juce::MemoryBlock b;
             juce::MemoryOutputStream out(b, false);
             // Built by hand with the right magic (writeInt writes little-endian) and a length of
             // 12, so the header is valid and only the 12 text bytes fail to parse as XML.
             out.writeInt(0x21324356);
             out.writeInt(12);
             out.write("not xml at all", 12);
             out.writeByte(0);
             return b;
         }()},
        {"text that is not UTF-8", [] {
             // The invalid bytes sit inside the encoding name; the written length leaves out the
             // literal's own terminator, and writeByte adds the wrapper's zero after the text.
             const char text[] = "<?xml version=\"1.0\" encoding=\"U\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                                 "TF-8\"?> <KX1 mask3=\"1\"/>";
             juce::MemoryBlock b;
             juce::MemoryOutputStream out(b, false);
             out.writeInt(0x21324356);
             out.writeInt(static_cast<int>(sizeof(text) - 1));
             out.write(text, sizeof(text) - 1);
             out.writeByte(0);
             return b;
         }()},
        {"wrong root tag", blobFromXml("<KX2 mask3=\"1\" order3=\"274960\"><PARAM id=\"comp\" value=\"3\"/></KX2>")},
    };
    for (const auto& c : cases)
    {
        // restoreState reports the rejection, and a rejected blob leaves the saved blob byte for
        // byte as before, along with both routing words.
        EXPECT_FALSE(processor.restoreState(c.blob.getData(), static_cast<int>(c.blob.getSize()))) << c.name;
        EXPECT_EQ(saveState(processor), before) << c.name;
        EXPECT_EQ(processor.routeMask.load(), 0x12345u) << c.name;
        EXPECT_EQ(processor.moduleOrder.load(), 0x01234u) << c.name;
    }

    // Accepted by the same processor after every rejection, so earlier failures leave nothing that
    // blocks a later restore.
    EXPECT_TRUE(processor.restoreState(good.getData(), static_cast<int>(good.getSize())));
    EXPECT_EQ(processor.routeMask.load(), 1u) << "the good blob itself is accepted";
}

TEST(State, RestoreRules)
{
    struct Case
    {
        const char* name;
        const char* xml;
        std::uint32_t mask;
        std::uint32_t order;
    };
    // A missing or invalid order3 beside other routing attributes gives the identity 0x43210;
    // 274944 is 0x43200, which repeats 2, while 4660 is 0x01234, a valid order. With no routing
    // attributes at all, the words are 0x3C7FFF and 0x43102, as in a new instance. mask3 wins over
    // patch2; all-ones mask3 comes back as 0x1FFFFFF, and -1 in patch2 as 0x1FFFFFF with bits 15
    // to 19 cleared, 0x1F07FFF. A non-numeric mask3 gives 0.
    const Case cases[] = {
        {"patch2 only: LOFI row and high bits cleared, identity order",
         "<KX1 patch2=\"-1\" patch=\"7\" routes=\"x\"/>", 0x1F07FFFu, 0x43210u},
        {"mask3 and patch2 without order3", "<KX1 mask3=\"12345\" patch2=\"99\"/>", 12345u, 0x43210u},
        {"none of the routing attributes", "<KX1/>", 0x3C7FFFu, 0x43102u},
        {"order3 not a permutation", "<KX1 mask3=\"5\" order3=\"274944\"/>", 5u, 0x43210u},
        {"mask3 above 25 bits", "<KX1 mask3=\"4294967295\" order3=\"4660\"/>", 0x1FFFFFFu, 0x01234u},
        {"mask3 not a number", "<KX1 mask3=\"abc\" order3=\"xyz\"/>", 0u, 0x43210u},
        {"root tag in other case", "<kx1 mask3=\"77\" order3=\"274690\"/>", 77u, 0x43102u},
    };
    for (const auto& c : cases)
    {
        KX1Processor processor;
        // Starting words no case expects, so each case shows the restore replaced both words
        // rather than kept them.
        processor.routeMask = 0x55u;
        processor.moduleOrder = 0x01234u;
        restore(processor, blobFromXml(c.xml));
        EXPECT_EQ(processor.routeMask.load(), c.mask) << c.name;
        EXPECT_EQ(processor.moduleOrder.load(), c.order) << c.name;
        // None of the legacy or routing attributes reach the parameter tree, whichever case
        // applied; the lower-case kx1 root is accepted here, unlike KX2 in BadBlobsChangeNothing.
        for (const auto* attribute : {"patch", "patch2", "routes", "mask3", "order3"})
            EXPECT_FALSE(processor.apvts.state.hasProperty(attribute)) << c.name << ": " << attribute;

        const auto saved = juce::parseXML(savedXml(processor));
        EXPECT_EQ(saved->getTagName(), "KX1") << c.name;
        // Re-saving writes the resolved words as decimal mask3 and order3 and drops patch2.
        EXPECT_EQ(saved->getStringAttribute("mask3"), juce::String(c.mask)) << c.name;
        EXPECT_EQ(saved->getStringAttribute("order3"), juce::String(c.order)) << c.name;
        EXPECT_FALSE(saved->hasAttribute("patch2")) << c.name;
    }
}

TEST(State, ParametersComeFromTheParamChildren)
{
    KX1Processor processor;
    setParameter(processor, kx::ids::mix, 10.0f);
    setParameter(processor, kx::ids::upward, 80.0f);
    restore(processor, blobFromXml("<KX1><PARAM id=\"comp\" value=\"64\"/><PARAM id=\"upward\"/>"
                                   "<PARAM id=\"nosuch\" value=\"1\"/></KX1>"));
    EXPECT_EQ(processor.compParam->load(), 64.0f) << "value from its child";
    EXPECT_EQ(processor.mixParam->load(), 10.0f) << "no child: keeps its value";
    // An element with the id but no value attribute resets the parameter to its default, 31,
    // whereas an absent element leaves mix at 10.
    EXPECT_EQ(processor.upwardParam->load(), 31.0f) << "child without value: default";
    // Children naming no parameter are carried into the next save.
    EXPECT_TRUE(savedXml(processor).contains("nosuch")) << "unknown children are kept";
}

TEST(State, NonFiniteValuesGiveTheDefault)
{
    // 1e39 and -1e300 overflow a float to infinity, so they count as non-finite with the rest.
    const char* const texts[] = {"nan", "-nan", "NaN", "inf", "-inf", "1e39", "-1e300"};
    const char* const ids[] = {kx::ids::input, kx::ids::output,  kx::ids::mix,        kx::ids::comp,
                               kx::ids::afreq, kx::ids::release, kx::ids::oversample, kx::ids::aphase};
    // The framework finds a parameter's child by its id whatever the element is called.
    const char* const elements[] = {"PARAM", "PiARAM"};
    for (const char* element : elements)
        for (const char* text : texts)
        {
            juce::String xml = "<KX1>";
            for (const char* id : ids)
                xml << "<" << element << " id=\"" << id << "\" value=\"" << text << "\"/>";
            xml << "<PARAM id=\"upward\" value=\"64\"/></KX1>";

            KX1Processor processor;
            // Starting each at its range's start makes a restore that left the parameter untouched
            // fail wherever that start differs from the default.
            for (const char* id : ids)
                setParameter(processor, id, processor.apvts.getParameterRange(id).start);
            restore(processor, blobFromXml(xml));
            for (const char* id : ids)
            {
                auto* parameter = processor.apvts.getParameter(id);
                EXPECT_FLOAT_EQ(parameter->getValue(), parameter->getDefaultValue())
                    << element << " " << text << " on " << id;
                // Also checks the raw value the engine reads, not only the normalised one.
                EXPECT_TRUE(std::isfinite(processor.apvts.getRawParameterValue(id)->load()))
                    << element << " " << text << " on " << id;
            }
            // A bad value does not abort the restore: the valid upward child still applies.
            EXPECT_EQ(processor.upwardParam->load(), 64.0f)
                << element << " " << text << ": the other values are restored";
        }
}

TEST(State, NonFiniteGainsAndMixInAStateLeaveTheOutputFinite)
{
    auto processor = kx::testing::makeProcessor(2, 2);
    // NaN input, output and mix; restored as they stand, they would turn every output sample into
    // NaN.
    restore(*processor,
            blobFromXml("<KX1><PARAM id=\"input\" value=\"nan\"/><PARAM id=\"output\" value=\"nan\"/>"
                        "<PARAM id=\"mix\" value=\"nan\"/></KX1>"));
    const int n = 4096;
    const auto tone = kx::testing::sine(440.0, 0.5f, n, 48000.0);
    const kx::testing::Signal in{{tone, tone}, {std::vector<float>(n), std::vector<float>(n)}};
    const auto out = kx::testing::run(*processor, in, {512});
    for (const auto& channel : out)
    {
        for (float x : channel)
            ASSERT_TRUE(std::isfinite(x));
        // A level above 0.05 shows the tone still passes at the default gains and mix, rather than
        // being silenced to stay finite.
        EXPECT_GT(kx::testing::rms(channel, n / 2), 0.05) << "the default gains and mix";
    }
}
