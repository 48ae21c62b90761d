// The patch page's drawing: a static layer (background, title, column boxes, axes, ticks) cached at the
// display's pixel scale, and a live layer (split ranges, handles, module rows, knobs, jacks, cables).
// The rows at rest change only with the routing and the order, so a copy of the static layer with them
// drawn on it is cached too; a repaint blits it and draws the texts, grips, pointers, handles and
// whatever a gesture is moving.
#include "ui/PatchView.h"

#include "engine/KX1Processor.h"
#include "ui/Look.h"

#include <cmath>

namespace kx::ui
{
namespace
{
constexpr int backgroundSeed = 37;
const juce::Colour boxFill{0xff1b1b1b};
const juce::Colour boxOutline{0xcc3a3a3a};
const juce::Colour handleOutline{0xff2a2a2a};
const juce::Colour jackWell{0xff0c0c0c};
const juce::Colour jackLight{0xff5a5a5a};
const juce::Colour jackMid{0xff2c2c2c};
const juce::Colour jackDark{0xff121212};
const juce::Colour jackHole{0xff030303};
const juce::Colour plugRing{0xff0a0a0a};

void text(juce::Graphics& g, const juce::String& s, float x, float baseline)
{
    // Both coordinates are rounded to whole pixels; x is the left end of the text and the y value
    // is the baseline.
    g.drawSingleLineText(s, juce::roundToInt(x), juce::roundToInt(baseline), juce::Justification::left);
}

// Light text with a dark copy one pixel lower.
void shadowedText(juce::Graphics& g, const juce::String& s, float x, float baseline, juce::Colour colour)
{
    g.setColour(Palette::labelShadow);
    text(g, s, x, baseline + 1.0f);
    g.setColour(colour);
    text(g, s, x, baseline);
}

void box(juce::Graphics& g, float x, float y, float w, float h)
{
    g.setColour(boxFill);
    g.fillRoundedRectangle(x, y, w, h, 4.0f);
    g.setColour(boxOutline);
    // Inset half a pixel so the 1 px outline lies inside the filled box.
    g.drawRoundedRectangle(x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);
}

juce::Rectangle<float> circle(float x, float y, float r)
{
    // Bounds from a centre and radius: (10, 20, 5) gives x 5, y 15, width 10, height 10.
    return {x - r, y - r, 2.0f * r, 2.0f * r};
}

void fillCircle(juce::Graphics& g, float x, float y, float r)
{
    g.fillEllipse(circle(x, y, r));
}

void ring(juce::Graphics& g, float x, float y, float r, float width)
{
    g.drawEllipse(circle(x, y, r), width);
}

// A jack's body: dark radial metal from the upper left, and its hole.
void jackBody(juce::Graphics& g, float x, float y, float r, juce::Point<float> light, juce::Point<float> dark,
              float holeRadius)
{
    // Radial gradient centred at light that reaches jackDark at dark, passing jackMid 0.6 of the
    // way out; callers put light up and to the left of the centre.
    juce::ColourGradient body(jackLight, light, jackDark, dark, true);
    body.addColour(0.6, jackMid);
    g.setGradientFill(body);
    fillCircle(g, x, y, r);
    g.setColour(jackHole);
    fillCircle(g, x, y, holeRadius);
}

void plug(juce::Graphics& g, float x, float y, float r, float glintX, juce::Colour colour)
{
    g.setColour(colour);
    fillCircle(g, x, y, r);
    g.setColour(plugRing);
    ring(g, x, y, r, 1.2f);
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x8c)));
    // The glint sits 2.3 px above the plug centre at glintX, which every caller places 2 px left
    // of centre.
    fillCircle(g, glintX, y - 2.3f, 2.2f);
}

// Direction (sin a, -cos a) of an angle in degrees, 0 straight up, growing clockwise.
juce::Point<float> knobDirection(float degrees)
{
    const float a = juce::degreesToRadians(degrees);
    // Screen y grows downward, hence the minus. Example: 90 gives (1, 0), pointing right; -135
    // gives about (-0.71, -0.71), up and to the left.
    return {std::sin(a), -std::cos(a)};
}

// A resting cable of a row centred at c: from the output jack, sagging slightly, to band jack b.
juce::Path restingCablePath(int b, float c)
{
    const float ox = patch::outputJackX;
    const float bx = patch::bandJackX(b);
    const float dx = bx - ox;
    // Both ends lie on the row's centre line and both control points share sag: 10 px below it
    // plus 6% of the span, so longer cables hang lower. For dx 200, sag is c + 22.
    const float sag = c + 10.0f + 0.06f * dx;
    juce::Path cable;
    cable.startNewSubPath(ox, c);
    cable.cubicTo(ox + 0.3f * dx, sag, ox + 0.7f * dx, sag, bx, c);
    return cable;
}

float knobAngle(int step, int count)
{
    // Spreads count steps evenly from -135 to +135 degrees. Example: count 5 gives -135, -67.5, 0,
    // 67.5 and 135. With count 1 the divisor is held at 1 and the single step sits at -135.
    return static_cast<float>(step) * 270.0f / static_cast<float>(std::max(count - 1, 1)) - 135.0f;
}
} // namespace

void drawCable(juce::Graphics& g, const juce::Path& path, juce::Colour colour)
{
    // Four strokes of the same path: a translucent shadow 4 px lower, a dark 6 px casing, a 4 px
    // core in the row's colour, and a 1 px highlight shifted up and to the left.
    const auto stroke = [](float width)
    { return juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };
    g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x73)));
    g.strokePath(path, stroke(6.0f), juce::AffineTransform::translation(0.0f, 4.0f));
    g.setColour(juce::Colour(0xff0a0a0a));
    g.strokePath(path, stroke(6.0f));
    g.setColour(colour);
    g.strokePath(path, stroke(4.0f));
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x4c)));
    g.strokePath(path, stroke(1.0f), juce::AffineTransform::translation(-0.6f, -0.8f));
}

void PatchView::resized()
{
    defaultButton.setBounds(28, 70, 154, 22);
    clearButton.setBounds(28, 100, 154, 22);
    undoButton.setBounds(28, 130, 154, 22);
    panelButton.setBounds(520, 28, 102, 26);
    tricksButton.setBounds(630, 28, 102, 26);
    // Clearing the static layer also leads renderStaticLayer to clear the rows image, so both are
    // rebuilt on the next paint.
    backgroundCache = {};
}

void PatchView::paint(juce::Graphics& g)
{
    // With no area there is nothing to cache, so painting stops before any image is built.
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    const float scale = std::max(1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    if (backgroundCache.isNull() || std::abs(scale - backgroundScale) > 0.01f)
        renderStaticLayer(scale);
    // The rows image is rebuilt when the routing, the order, the set of moving rows or the cable
    // drag state change, or after renderStaticLayer has cleared it.
    if (const auto key = currentRestingRowsKey(); restingRowsCache.isNull() || !(key == restingRowsKey))
        renderRestingRows(key);
    // The rows image is a copy of the static layer with the resting rows on it, so this single
    // blit draws both.
    g.drawImageTransformed(restingRowsCache, juce::AffineTransform::scale(1.0f / backgroundScale), false);

    paintColumns(g);

    // Rows in slot order, the dragged one last, over the others. A row at rest is already in the
    // cached image but for its grip, texts and knob pointer.
    for (const auto m : orderView)
        if (m != rowDrag.module)
        {
            // Moving rows are left out of the cached image, so their boxes, knobs, jacks and
            // cables are drawn here; every row gets its marks live.
            const float c = rowCentreY(m);
            if (isMovingRow(m))
                paintRowBase(g, m, c);
            paintRowMarks(g, m, c);
        }
    if (rowDrag.module >= 0)
    {
        // The dragged row is drawn after the loop so it lies over every other row.
        const float c = rowCentreY(rowDrag.module);
        paintRowBase(g, rowDrag.module, c);
        paintRowMarks(g, rowDrag.module, c);
    }

    // The dragged cable comes last, over every row, including the dragged one.
    if (cableDrag.active)
        paintDraggedCable(g);
}

void PatchView::renderStaticLayer(float scale)
{
    backgroundScale = scale;
    backgroundCache = makeStaticLayerImage(getWidth(), getHeight(), scale);
    juce::Graphics g(backgroundCache);
    g.addTransform(juce::AffineTransform::scale(scale));
    // The rows image is a copy of this layer, so it must go with it; paint then rebuilds it from
    // the new one.
    restingRowsCache = {};

    drawPageBase(g, backgroundSeed, "KX.TCH");

    const auto tickColour = Palette::labelLight.withAlpha(static_cast<juce::uint8>(0x4c));
    for (int j = 0; j < numBands; ++j)
    {
        const float x0 = patch::columnLeft(j);
        // Two boxes per column: the upper one holds the name, range and axis, the lower one the
        // area behind the module rows.
        box(g, x0, 70.0f, patch::columnWidth, 82.0f);
        box(g, x0, 160.0f, patch::columnWidth, 232.0f);

        g.setFont(makeFont(10.0f, 3.0f));
        shadowedText(g, bandNames[j], x0 + patch::axisInset, 90.0f, Palette::labelLight);

        g.setColour(Palette::slotBlack);
        g.fillRoundedRectangle(x0 + patch::axisInset, 130.0f, patch::axisLength, 4.0f, 2.0f);

        g.setColour(tickColour);
        // Ticks are placed by axisX, so every tick sits where its frequency falls on that column's
        // axis.
        for (const float hz : patch::tickFrequencies(j))
            g.fillRect(juce::Rectangle<float>(axisX(j, hz) - 0.5f, 138.0f, 1.0f, 3.0f));
    }
}

void PatchView::paintColumns(juce::Graphics& g) const
{
    float splits[4];
    // The four crossover frequencies, read on each paint; split k is the boundary between column k
    // and column k + 1.
    for (int k = 0; k < 4; ++k)
        splits[k] = processorRef.crossoverFrequency(k);

    g.setFont(makeFont(7.5f, 1.0f));
    juce::ColourGradient metal(Palette::metalTop, 0.0f, 124.0f, Palette::metalBottom, 0.0f, 138.0f, false);
    metal.addColour(0.5, Palette::metalMid);

    for (int j = 0; j < numBands; ++j)
    {
        const float x0 = patch::columnLeft(j);
        shadowedText(g, bandRangeText(j, splits), x0 + patch::axisInset, 104.0f,
                     Palette::labelLight.withAlpha(static_cast<juce::uint8>(0x99)));

        // The lit range runs from the split below the column to the split above it; the first
        // column starts at the axis's left end and the last ends at its right. The width is held
        // at 0, so crossed splits draw nothing.
        const float left = j == 0 ? x0 + patch::axisInset : axisX(j, splits[j - 1]);
        const float right =
            j == numBands - 1 ? x0 + patch::axisInset + patch::axisLength : axisX(j, splits[j]);
        g.setColour(Palette::labelLight.withAlpha(static_cast<juce::uint8>(0x8c)));
        g.fillRoundedRectangle(left, 131.0f, std::max(right - left, 0.0f), 2.0f, 1.0f);

        // One handle for each split at the column's edges, each at its position on this axis.
        for (int split = j - 1; split <= j; ++split)
        {
            // Column j shows split j - 1 at its left and split j at its right, so the first and
            // last columns get one handle each and the others two.
            if (split < 0 || split > 3)
                continue;
            // A 10 px handle centred on the split's axis position, with a dark copy 1 px below as
            // its shadow.
            const float hx = axisX(j, splits[split]) - 5.0f;
            g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x80)));
            g.fillRoundedRectangle(hx, 125.0f, 10.0f, 14.0f, 1.5f);
            g.setGradientFill(metal);
            g.fillRoundedRectangle(hx, 124.0f, 10.0f, 14.0f, 1.5f);
            g.setColour(handleOutline);
            g.drawRoundedRectangle(hx, 124.0f, 10.0f, 14.0f, 1.5f, 0.6f);
        }
    }
}

float PatchView::jackRingAlpha(int m) const
{
    // Rings are at 0.55 alpha at rest; during a cable drag the dragged row's rings go to full and
    // every other row's to 0.15.
    return !cableDrag.active ? 0.55f : (m == cableDrag.module ? 1.0f : 0.15f);
}

bool PatchView::isMovingRow(int m) const
{
    return m == rowDrag.module || (cableDrag.active && m == cableDrag.module);
}

PatchView::RestingRowsKey PatchView::currentRestingRowsKey() const
{
    // movingRows gets bit m for each row drawn live. cableDrag.active belongs in the key because
    // it changes the ring alpha of every row, not just the moving ones.
    RestingRowsKey key{routeMaskView, orderView, 0, cableDrag.active};
    for (int m = 0; m < numModules; ++m)
        if (isMovingRow(m))
            key.movingRows |= 1 << m;
    return key;
}

void PatchView::renderRestingRows(const RestingRowsKey& key)
{
    restingRowsKey = key;
    restingRowsCache = backgroundCache.createCopy();
    juce::Graphics g(restingRowsCache);
    // The copy is in physical pixels, so the same scale as the static layer lets rows draw in
    // component pixels.
    g.addTransform(juce::AffineTransform::scale(backgroundScale));
    for (const auto m : orderView)
        if (!isMovingRow(m))
            paintRowBase(g, m, rowCentreY(m));
}

void PatchView::paintRowBase(juce::Graphics& g, int m, float c) const
{
    const auto colour = juce::Colour(moduleRows[m].colour);
    const auto& table = moduleStepTables[m];

    box(g, patch::rowLeft, c - 20.0f, patch::rowWidth, 40.0f);

    // Knob: one tick per step over 270 degrees; the pointer is one of the row's marks.
    const float kx = patch::knobX;
    g.setColour(colour.withAlpha(static_cast<juce::uint8>(0x73)));
    // One tick per step between radii 13.2 and 15.8, outside the 10 px knob face, at the angles
    // the pointer can take.
    for (int i = 0; i < table.count; ++i)
    {
        const auto d = knobDirection(knobAngle(i, table.count));
        g.drawLine(kx + 13.2f * d.x, c + 13.2f * d.y, kx + 15.8f * d.x, c + 15.8f * d.y, 1.0f);
    }
    g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x99)));
    // A dark disc 1.2 px lower than the face acts as the knob's shadow.
    fillCircle(g, kx, c + 1.2f, 11.6f);
    juce::ColourGradient face(juce::Colour(0xffe2e2e2), kx - 3.0f, c - 4.0f, juce::Colour(0xff6a6a6a),
                              kx + 10.0f, c + 10.0f, true);
    face.addColour(0.55, juce::Colour(0xffa9a9a9));
    g.setGradientFill(face);
    fillCircle(g, kx, c, 10.0f);
    g.setColour(juce::Colour(0xff0a0a0a));
    ring(g, kx, c, 10.0f, 0.8f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xffd0d0d0), 0.0f, c - 10.0f,
                                           juce::Colour(0xff9c9c9c), 0.0f, c + 10.0f, false));
    fillCircle(g, kx, c, 7.4f);

    // Output jack.
    const float ox = patch::outputJackX;
    g.setColour(jackWell);
    g.fillRoundedRectangle(ox - 13.0f, c - 13.0f, 26.0f, 26.0f, 4.0f);
    g.setColour(colour.withAlpha(static_cast<juce::uint8>(0xd9)));
    ring(g, ox, c, 11.7f, 1.4f);
    jackBody(g, ox, c, 9.5f, {ox - 1.9f, c - 2.85f}, {ox + 9.5f, c + 9.5f}, 5.0f);

    // Band jacks: while a cable is dragged, its row's rings light up and the others dim.
    for (int b = 0; b < numBands; ++b)
    {
        const float bx = patch::bandJackX(b);
        g.setColour(colour.withAlpha(jackRingAlpha(m)));
        ring(g, bx, c, 10.2f, 1.4f);
        jackBody(g, bx, c, 8.0f, {bx - 1.6f, c - 2.4f}, {bx + 8.0f, c + 8.0f}, 4.2f);
    }

    // Cables of this row, except the one being moved, then their plugs.
    const bool moving = cableDrag.active && !cableDrag.fromOutput;
    const auto shown = [&](int b)
    {
        // Bit 5 * m + b of routeMaskView routes row m to band b; m 2 and b 3 is bit 13. A cable
        // being pulled from its band jack is left out here, since paintDraggedCable draws it.
        return (routeMaskView & (1u << (5 * m + b))) != 0 &&
               !(moving && m == cableDrag.module && b == cableDrag.band);
    };
    bool anyCable = false;
    for (int b = 0; b < numBands; ++b)
        if (shown(b))
        {
            drawCable(g, restingCablePath(b, c), colour);
            anyCable = true;
        }
    for (int b = 0; b < numBands; ++b)
        if (shown(b))
            plug(g, patch::bandJackX(b), c, 6.5f, patch::bandJackX(b) - 2.0f, colour);
    // The output jack gets a plug while any cable of the row is shown, or while one of its cables
    // is being dragged.
    if (anyCable || (cableDrag.active && m == cableDrag.module))
        plug(g, ox, c, 7.5f, ox - 2.0f, colour);
}

void PatchView::paintRowMarks(juce::Graphics& g, int m, float c) const
{
    // Grip dots brighten on the dragged row.
    g.setColour(Palette::labelLight.withAlpha(m == rowDrag.module ? 0.8f : 0.45f));
    for (const float dx : {0.0f, 4.0f})
        for (const float dy : {-6.0f, -2.0f, 2.0f, 6.0f})
            fillCircle(g, patch::gripX + dx, c + dy, 1.1f);

    g.setFont(makeFont(8.0f, 1.0f));
    // Slots are shown 1-based, so slot 0 reads "1".
    shadowedText(g, juce::String(slotOf(m) + 1) + " " + moduleRows[m].label, patch::textX, c - 3.0f,
                 Palette::labelLight);

    const auto* parameter = patchParams[m];
    g.setFont(makeFont(7.5f, 1.0f));
    // The value text comes from the parameter's current normalised value, converted to its real
    // value.
    shadowedText(g, moduleValueText(m, parameter->convertFrom0to1(parameter->getValue())), patch::textX,
                 c + 9.0f, Palette::labelLight.withAlpha(static_cast<juce::uint8>(0x99)));

    juce::Path pointer;
    pointer.addRoundedRectangle(-0.8f, -8.4f, 1.6f, 5.0f, 0.8f);
    g.setColour(juce::Colour(0xff1a1a1a));
    const float angle = knobAngle(stepIndex[m], moduleStepTables[m].count);
    // The pointer is built pointing straight up at the origin, then rotated to the step's angle
    // and moved to the knob centre.
    g.fillPath(pointer,
               juce::AffineTransform::rotation(juce::degreesToRadians(angle)).translated(patch::knobX, c));
}

void PatchView::paintDraggedCable(juce::Graphics& g) const
{
    const int m = cableDrag.module;
    const float c = rowCentreY(m);
    const float ox = patch::outputJackX;
    const float dx = mousePos.x - ox;
    // Both control points share cy: at least 16 px below the lower of the row line and the mouse,
    // and lower still with horizontal and vertical distance. A mouse 100 px to the right on the
    // row line gives cy = c + 24.
    const float cy = std::max(mousePos.y, c) + 16.0f + 0.08f * std::abs(dx) + 0.1f * std::abs(mousePos.y - c);
    juce::Path cable;
    cable.startNewSubPath(ox, c);
    cable.cubicTo(ox + 0.25f * dx, cy, ox + 0.75f * dx, cy, mousePos.x, mousePos.y);
    drawCable(g, cable, juce::Colour(moduleRows[m].colour));

    // The ring marks where the drag began: the output jack, or the band jack the cable was pulled
    // from.
    const float fromX = cableDrag.fromOutput ? ox : patch::bandJackX(cableDrag.band);
    g.setColour(Palette::labelLight.withAlpha(static_cast<juce::uint8>(0xe6)));
    ring(g, fromX, c, 15.0f, 1.0f);
}
} // namespace kx::ui
