// Main page: fader hit testing and dragging, value texts, and painting (static layer cached as an image
// at the display's pixel scale, labels and caps drawn live).
#include "ui/PanelView.h"
#include "ui/Look.h"

#include <cmath>

namespace kx::ui
{
namespace
{
constexpr int backgroundSeed = 11;
// Compared in pixels with the distance to getThumbPosition, so a press within 18 px of a cap
// centre grabs that cap even outside its well's outline.
constexpr float capGrabRadius = 18.0f; // px from a cap centre that count as the cap

// Normalised position along a track of the projection of a pixel position; unclamped.
float projectOnTrack(const FaderGeometry& fader, juce::Point<float> p)
{
    // Inverts designTransform by hand: pixel (73, 102) becomes design (40, 40). The dot product
    // with the track vector, divided by its squared length, gives 0 at trackStart and 1 at
    // trackEnd; points beyond either end give values below 0 or above 1, which mouseDrag clamps.
    const juce::Point<float> design((p.x - 63.0f) * 4.0f, (p.y - 92.0f) * 4.0f);
    const auto s = fader.trackStart;
    const auto d = fader.trackEnd - fader.trackStart;
    return ((design.x - s.x) * d.x + (design.y - s.y) * d.y) / (d.x * d.x + d.y * d.y);
}

// An open two-point path mapped to pixels, used to stroke the track slot; unlike makeDesignPath it
// does not close back to its start.
juce::Path designLine(juce::Point<float> a, juce::Point<float> b)
{
    juce::Path path;
    path.startNewSubPath(a.transformedBy(designTransform));
    path.lineTo(b.transformedBy(designTransform));
    return path;
}

// Scale ticks along a rail: 1 px dashes, 5.5 px across, every 7.5 px.
void fillRail(juce::Graphics& g, const juce::Line<float>& rail)
{
    juce::Path line;
    // The rail is mapped to pixels before dashing, so dash, gap and stroke width are all in
    // pixels: a 1 px dash plus a 6.5 px gap repeats every 7.5 px, and the 5.5 px width turns each
    // dash into a short tick across the rail.
    line.addLineSegment(rail, 0.0f);
    line.applyTransform(designTransform);
    const float dashes[] = {1.0f, 6.5f};
    juce::Path ticks;
    juce::PathStrokeType(5.5f).createDashedStroke(ticks, line, dashes, 2, {}, 1.0f);
    g.fillPath(ticks);
}

void paintWell(juce::Graphics& g, const FaderGeometry& fader)
{
    // Layers in order: frame fill, faint white edge, inner face, a dark inner shadow over the
    // face, then the black track slot on top of everything.
    const auto outline = makeDesignPath(fader.outline);
    const auto inner = makeDesignPath(fader.inner);
    g.setColour(Palette::faderFrame);
    g.fillPath(outline);
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x73)));
    g.strokePath(outline, juce::PathStrokeType(0.75f));
    g.setColour(Palette::faderInner);
    g.fillPath(inner);
    drawInnerShadow(g, inner, juce::Colours::black.withAlpha(static_cast<juce::uint8>(0xd9)), 5, {0, 0});
    g.setColour(Palette::slotBlack);
    g.strokePath(designLine(fader.trackStart, fader.trackEnd),
                 juce::PathStrokeType(4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

// A fader cap in its own coordinates (centre at the origin, grip lines horizontal): the body, its
// 0.75 px outline, six grip lines and the centre line.
struct PanelView::CapShapes
{
    explicit CapShapes(float scale)
    {
        // The outline is kept as a filled stroke rather than stroked at paint time, so paintCap
        // can fill it through the same shear and rotation as the body; scale is the accuracy
        // argument, so curves stay smooth at the physical pixel scale.
        body.addRoundedRectangle(-17.0f, -12.5f, 34.0f, 25.0f, 2.5f);
        juce::PathStrokeType(0.75f).createStrokedPath(outline, body, {}, scale);
        // Six 1 px bars, three above and three below the centre, leaving the middle clear for the
        // 2 px centre line.
        for (const float y : {-9.0f, -6.0f, -3.0f, 3.0f, 6.0f, 9.0f})
            grips.addRectangle(-13.5f, y - 0.5f, 27.0f, 1.0f);
        centreLine.addRectangle(-17.0f, -1.0f, 34.0f, 2.0f);
    }

    juce::Path body, outline, grips, centreLine;
};

// control indexes panelParamIds and value is the real parameter value. Examples: release 1234
// gives "1.23S" and 850.4 gives "850MS"; attack 4.5 gives "4.5MS"; sidechain 2500 gives "2.5K HZ";
// control 0 or 4 at 42.6 gives "43 %".
juce::String panelValueText(int control, float value)
{
    const int n = juce::roundToInt(value);
    switch (control)
    {
    case 1: // release, ms
        return value >= 1000.0f ? juce::String(static_cast<double>(value / 1000.0f), 2) + "S"
                                : juce::String(n) + "MS";
    case 2: // attack, ms
        return value < 10.0f ? juce::String(static_cast<double>(value), 1) + "MS" : juce::String(n) + "MS";
    case 3: // sidechain filter, Hz
        return value >= 1000.0f ? juce::String(static_cast<double>(value / 1000.0f), 1) + "K HZ"
                                : juce::String(n) + " HZ";
    default: // comp and lofi amounts, %
        return juce::String(n) + " %";
    }
}

PanelView::PanelView(juce::AudioProcessorValueTreeState& state)
{
    // sendInitialUpdate calls attachmentChanged at once, so normValues holds each parameter's
    // current position before the first paint.
    for (int i = 0; i < numPanelControls; ++i)
    {
        panelParams[i] = state.getParameter(panelParamIds[i]);
        jassert(panelParams[i] != nullptr);
        panelAttachments[i] = std::make_unique<juce::ParameterAttachment>(
            *panelParams[i], [this, i](float value) { attachmentChanged(i, value); }, nullptr);
        panelAttachments[i]->sendInitialUpdate();
    }

    tricksButton.onClick = [this] { showTricksClicked(); };
    addAndMakeVisible(tricksButton);
    patchButton.onClick = [this] { showPatchClicked(); };
    addAndMakeVisible(patchButton);
}

PanelView::~PanelView()
{
    // A page closed in the middle of a drag still closes the host gesture it opened.
    if (activeControl >= 0)
        panelAttachments[activeControl]->endGesture();
}

void PanelView::attachmentChanged(int i, float value)
{
    // Stores the normalised position that getThumbPosition and the drag label read; the repaint is
    // what makes host automation visible on the page.
    normValues[i] = panelParams[i]->convertTo0to1(value);
    repaint();
}

void PanelView::showTricksClicked()
{
    if (onShowTricks)
        onShowTricks();
}

void PanelView::showPatchClicked()
{
    if (onShowPatch)
        onShowPatch();
}

juce::Point<float> PanelView::getThumbPosition(int i) const
{
    const auto& fader = getFaderGeometry()[static_cast<size_t>(i)];
    // Linear interpolation in design units, then mapped to pixels: at normValues 0.5 the cap sits
    // midway between trackStart and trackEnd.
    const auto design = fader.trackStart + (fader.trackEnd - fader.trackStart) * normValues[i];
    return design.transformedBy(designTransform);
}

int PanelView::hitTestControl(juce::Point<float> p) const
{
    // All caps are tested before any well, so a cap that overlaps a neighbouring well wins; among
    // wells the first outline in control order that contains the point is taken.
    for (int i = 0; i < numPanelControls; ++i)
        if (getThumbPosition(i).getDistanceFrom(p) < capGrabRadius)
            return i;
    const auto& faders = getFaderGeometry();
    for (int i = 0; i < numPanelControls; ++i)
        if (makeDesignPath(faders[static_cast<size_t>(i)].outline).contains(p))
            return i;
    return -1;
}

void PanelView::mouseMove(const juce::MouseEvent& e)
{
    setMouseCursor(hitTestControl(e.position) >= 0 ? juce::MouseCursor::DraggingHandCursor
                                                   : juce::MouseCursor::NormalCursor);
}

void PanelView::mouseDown(const juce::MouseEvent& e)
{
    // A press outside every control leaves activeControl at -1, which makes mouseDrag and mouseUp
    // do nothing.
    activeControl = hitTestControl(e.position);
    if (activeControl < 0)
        return;

    const int i = activeControl;
    // Example: cap at 0.40 and a press projecting to 0.43 give grabOffset -0.03, so the cap keeps
    // that distance from the mouse for the whole drag.
    const bool onCap = getThumbPosition(i).getDistanceFrom(e.position) < capGrabRadius;
    // On the cap the cap stays under the mouse; elsewhere in the well it jumps to the press.
    grabOffset =
        onCap ? normValues[i] - projectOnTrack(getFaderGeometry()[static_cast<size_t>(i)], e.position) : 0.0f;
    // The gesture is opened here and closed in mouseUp or the destructor; calling mouseDrag
    // straight away makes a press in the well move the cap there without waiting for movement.
    panelAttachments[i]->beginGesture();
    mouseDrag(e);
}

void PanelView::mouseDrag(const juce::MouseEvent& e)
{
    if (activeControl < 0)
        return;
    const int i = activeControl;
    const float t = projectOnTrack(getFaderGeometry()[static_cast<size_t>(i)], e.position);
    // Clamped after adding the offset, so dragging past either end pins the value at 0 or 1.
    const float v = juce::jlimit(0.0f, 1.0f, t + grabOffset);
    panelAttachments[i]->setValueAsPartOfGesture(panelParams[i]->convertFrom0to1(v));
    repaint();
}

void PanelView::mouseUp(const juce::MouseEvent&)
{
    if (activeControl >= 0)
        panelAttachments[activeControl]->endGesture();
    activeControl = -1;
    // Repaints so the label of the released control shows its name again.
    repaint();
}

void PanelView::mouseDoubleClick(const juce::MouseEvent& e)
{
    const int i = hitTestControl(e.position);
    if (i < 0)
        return;
    auto& param = *panelParams[i];
    // getDefaultValue is normalised, so it is converted to a real value for the attachment, which
    // wraps the change in a gesture of its own.
    panelAttachments[i]->setValueAsCompleteGesture(param.convertFrom0to1(param.getDefaultValue()));
}

void PanelView::resized()
{
    patchButton.setBounds(520, 28, 102, 26);
    tricksButton.setBounds(630, 28, 102, 26);
    // Button bounds are fixed pixels; dropping the cached layer makes the next paint render it at
    // the new size.
    backgroundCache = juce::Image();
}

void PanelView::renderStaticLayer(float scale)
{
    backgroundScale = scale;
    // The image is sized in physical pixels and the graphics are scaled by scale, so everything
    // below draws in component pixels.
    backgroundCache = makeStaticLayerImage(getWidth(), getHeight(), scale);
    juce::Graphics g(backgroundCache);
    g.addTransform(juce::AffineTransform::scale(scale));

    drawPageBase(g, backgroundSeed, "KX.1");

    const auto& faders = getFaderGeometry();
    // Set once for every rail, since fillRail draws with the current colour; all rails go down
    // before any well, so wells paint over rails wherever they overlap.
    g.setColour(Palette::ink.withAlpha(static_cast<juce::uint8>(0x73)));
    for (const auto& fader : faders)
    {
        fillRail(g, fader.railA);
        fillRail(g, fader.railB);
    }
    for (const auto& fader : faders)
        paintWell(g, fader);
}

void PanelView::paintCap(juce::Graphics& g, int i, const CapShapes& shapes, float scale)
{
    const auto& fader = getFaderGeometry()[static_cast<size_t>(i)];
    const float degree = juce::MathConstants<float>::pi / 180.0f;
    const auto centre = getThumbPosition(i);
    // Applied to the cap's own coordinates in order: shear, then rotation, then the move to the
    // cap centre in pixels. With capShear 0 and capAngle 90, the horizontal grip lines come out
    // vertical.
    const auto capTransform = juce::AffineTransform::shear(0.0f, std::tan(fader.capShear * degree))
                                  .rotated(fader.capAngle * degree)
                                  .translated(centre);

    // The shadow falls straight down on screen whatever the cap's angle. Rendering it (a blurred mask
    // scaled up to the display) costs more than the rest of the page's live layer, so it is kept, at
    // the physical pixel scale, until the cap moves.
    auto& cached = capShadows[i];
    // Re-rendered when the display scale changes or the centre differs at all, which is every drag
    // step that moves the cap.
    if (cached.image.isNull() || cached.centre != centre || cached.scale != scale)
    {
        juce::Path shadowShape(shapes.body);
        shadowShape.applyTransform(capTransform);
        const juce::DropShadow shadow(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0xb2)), 6,
                                      {0, 3});
        // The area in component pixels that covers the shape, the 3 px offset and the 6 px blur
        // plus 1, rounded out to whole physical pixels; its top left becomes origin.
        const auto area = (shadowShape.getBounds().getSmallestIntegerContainer() + shadow.offset)
                              .expanded(shadow.radius + 1);
        const auto physical = (area.toFloat() * scale).getSmallestIntegerContainer();
        cached = {centre, scale, physical.getPosition(),
                  juce::Image(juce::Image::ARGB, physical.getWidth(), physical.getHeight(), true)};
        juce::Graphics shadowGraphics(cached.image);
        // Draws in component pixels into a physical-pixel image: scale up, then shift by origin so
        // the area's corner lands at the image's (0, 0).
        shadowGraphics.addTransform(juce::AffineTransform::scale(scale).translated(-cached.origin.toFloat()));
        shadow.drawForPath(shadowGraphics, shadowShape);
    }
    // Undoes the mapping: move by origin in physical pixels, then scale by 1/scale. At scale 2,
    // origin (200, 300) lands at component pixel (100, 150).
    g.drawImageTransformed(cached.image,
                           juce::AffineTransform::translation(cached.origin.toFloat()).scaled(1.0f / scale));

    // The gradient runs over the cap's own top and bottom, -12.5 to 12.5, and the fill carries
    // capTransform, so the shine turns with the cap.
    juce::ColourGradient metal(Palette::metalTop, 0.0f, -12.5f, Palette::metalBottom, 0.0f, 12.5f, false);
    metal.addColour(0.5, Palette::metalMid);
    juce::FillType metalFill(metal);
    metalFill.transform = capTransform;
    g.setFillType(metalFill);
    g.fillPath(shapes.body, capTransform);
    g.setColour(Palette::capOutline);
    g.fillPath(shapes.outline, capTransform);
    g.setColour(Palette::capGrip.withAlpha(static_cast<juce::uint8>(0x8c)));
    g.fillPath(shapes.grips, capTransform);
    g.setColour(Palette::inkOnMetal);
    g.fillPath(shapes.centreLine, capTransform);
}

void PanelView::paint(juce::Graphics& g)
{
    // The scale is never below 1; a change of more than 0.01, such as moving from a 1x to a 2x
    // display, re-renders the static layer.
    const float scale = juce::jmax(1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    if (backgroundCache.isNull() || std::abs(scale - backgroundScale) > 0.01f)
        renderStaticLayer(scale);
    // Drawing at 1/backgroundScale maps the image's physical pixels back to component pixels.
    g.drawImageTransformed(backgroundCache, juce::AffineTransform::scale(1.0f / backgroundScale));

    // Labels: the dragged control shows its value instead of its name.
    g.setFont(makeFont(10.0f, 3.0f));
    const auto& faders = getFaderGeometry();
    for (int i = 0; i < numPanelControls; ++i)
    {
        const auto& fader = faders[static_cast<size_t>(i)];
        const auto text = activeControl == i
                              ? panelValueText(i, panelParams[i]->convertFrom0to1(normValues[i]))
                              : juce::String(fader.name);
        // The label position goes through designTransform's coefficients written out, then 1.5 px
        // to the right.
        drawEngravedText(g, text, 0.25f * fader.labelPos.x + 63.0f + 1.5f, 0.25f * fader.labelPos.y + 92.0f,
                         1.0f, juce::Justification::horizontallyCentred);
    }

    // Built once per paint at the current scale and shared by all five caps.
    const CapShapes shapes(scale);
    for (int i = 0; i < numPanelControls; ++i)
        paintCap(g, i, shapes, scale);
}
} // namespace kx::ui
