// What a host hears of the patch page's edits: a notice for every change of the routing word or the
// module order (neither is a parameter), none for a state the host restores itself, one complete
// gesture for every parameter the page sets outside a drag, and no edit that overwrites a restore
// landing in the middle of it.
#include "PatchTestSupport.h"

#include <functional>
#include <map>

namespace kx::test
{
namespace
{
namespace patch = ui::patch;

std::uint32_t bit(ModuleId m, Band b)
{
    return 1u << routeBit(m, b);
}

float bandJack(Band b)
{
    return patch::bandJackX(static_cast<int>(b));
}

// Counts the processor's notices that its state changed outside its parameters.
class StateNotices : private juce::AudioProcessorListener
{
  public:
    explicit StateNotices(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~StateNotices() override { processor.removeListener(this); }
    int count() const { return notices; }

  private:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++notices;
    }
    juce::AudioProcessor& processor;
    int notices = 0;
};

// The first fault in a host's record: a value outside an open gesture of its own parameter, a gesture
// opened twice, closed unopened or left open. Empty when every change is part of a whole gesture.
std::string gestureFault(const std::vector<std::string>& log)
{
    std::map<std::string, bool> open;
    for (const auto& e : log)
    {
        if (e.rfind("begin ", 0) == 0)
        {
            if (open[e.substr(6)])
                return "opened twice: " + e;
            open[e.substr(6)] = true;
        }
        else if (e.rfind("end ", 0) == 0)
        {
            if (!open[e.substr(4)])
                return "closed unopened: " + e;
            open[e.substr(4)] = false;
        }
        else if (!open[e.substr(0, e.find('='))])
            return "outside a gesture: " + e;
    }
    for (const auto& [id, isOpen] : open)
        if (isOpen)
            return "left open: " + id;
    return {};
}

int valueChanges(const std::vector<std::string>& log)
{
    int n = 0;
    for (const auto& e : log)
        n += e.find('=') != std::string::npos ? 1 : 0;
    return n;
}
} // namespace

class PatchEditsReachTheHost : public PatchPage
{
  protected:
    juce::Point<float> rowPoint(float x, ModuleId m)
    {
        return {x, Access::rowCentreY(view, static_cast<int>(m))};
    }

    // Other routing, order and knob values, as a user's session has them.
    void moveEverything()
    {
        processor.routeMask = bit(ModuleId::COMP, Band::LOW) | bit(ModuleId::LOFI, Band::AIR);
        processor.setOrder({4, 3, 2, 1, 0});
        hostSets(kx::ids::comp, 30.0f);
        hostSets(kx::ids::release, 300.0f);
        hostSets(kx::ids::xo2, 1.0f);
        view.timerCallback();
    }
};

TEST_F(PatchEditsReachTheHost, EveryRoutingOrOrderChangeIsAnnouncedOnce)
{
    const struct
    {
        const char* what;
        std::function<void()> setUp, edit;
        int notices;
    } cases[] = {
        {"CLEAR", [] {}, [&] { click(clearButton); }, 1},
        {"CLEAR with no cable", [&] { processor.routeMask = 0; }, [&] { click(clearButton); }, 0},
        {"UNDO after CLEAR", [&] { click(clearButton); }, [&] { click(undoButton); }, 1},
        {"DEFAULT", [&] { moveEverything(); }, [&] { click(defaultButton); }, 1},
        {"UNDO after DEFAULT", [&] { moveEverything(), click(defaultButton); }, [&] { click(undoButton); },
         1},
        {"new cable", [] {},
         [&] {
             drag(rowPoint(patch::outputJackX, ModuleId::LOFI),
                  rowPoint(bandJack(Band::MID), ModuleId::LOFI));
         },
         1},
        {"cable moved", [] {},
         [&] {
             drag(rowPoint(bandJack(Band::HIGH), ModuleId::LOFI),
                  rowPoint(bandJack(Band::MID), ModuleId::LOFI));
         },
         1},
        {"cable pulled out", [] {},
         [&] {
             drag(rowPoint(bandJack(Band::HIGH), ModuleId::LOFI), {700.0f, 40.0f});
         },
         1},
        {"row dragged two slots down", [] {},
         [&] {
             drag(rowPoint(40.0f, ModuleId::RELEASE),
                  rowPoint(40.0f, ModuleId::RELEASE) + juce::Point{0.0f, 96.0f});
         },
         1},
        {"grip clicked", [] {},
         [&] { drag(rowPoint(40.0f, ModuleId::COMP), rowPoint(40.0f, ModuleId::COMP)); }, 0},
        {"knob dragged", [] {},
         [&]
         {
             drag(rowPoint(patch::knobX, ModuleId::COMP),
                  rowPoint(patch::knobX, ModuleId::COMP) - juce::Point{0.0f, 40.0f});
         },
         0},
    };
    for (const auto& c : cases)
    {
        processor.routeMask = defaultRouteMask;
        processor.moduleOrder = defaultModuleOrder;
        view.timerCallback();
        c.setUp();
        StateNotices notices(processor);
        c.edit();
        EXPECT_EQ(notices.count(), c.notices) << c.what;
    }
}

TEST_F(PatchEditsReachTheHost, AStateTheHostRestoresIsNotAnnounced)
{
    juce::MemoryBlock state;
    {
        KX1Processor other;
        other.routeMask = 0x1Fu;
        other.setOrder({4, 3, 2, 1, 0});
        other.getStateInformation(state);
    }
    view.setVisible(true);
    StateNotices notices(processor);
    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    view.timerCallback(); // the page follows what was restored
    EXPECT_EQ(Access::routeMaskView(view), 0x1Fu);
    EXPECT_EQ(notices.count(), 0);
}

TEST_F(PatchEditsReachTheHost, ResetsAndUndoAreOneWholeGesturePerParameter)
{
    const auto xo2Handle = [&] {
        return juce::Point{Access::axisX(view, 2, processor.crossoverFrequency(1)), 132.0f};
    };
    const struct
    {
        const char* what;
        std::function<void()> setUp, edit;
        int changes;
    } cases[] = {
        {"DEFAULT", [&] { moveEverything(); }, [&] { click(defaultButton); }, 3},
        {"UNDO after DEFAULT", [&] { moveEverything(), click(defaultButton); }, [&] { click(undoButton); },
         3},
        {"UNDO after CLEAR", [&] { moveEverything(), click(clearButton); }, [&] { click(undoButton); }, 0},
        {"COMP knob double-clicked", [&] { moveEverything(); },
         [&] { testing::doubleClick(view, rowPoint(patch::knobX, ModuleId::COMP)); }, 1},
        {"split handle double-clicked", [&] { moveEverything(); },
         [&] { testing::doubleClick(view, xo2Handle()); }, 1},
    };
    for (const auto& c : cases)
    {
        c.setUp();
        testing::HostRecorder host(processor);
        c.edit();
        EXPECT_EQ(gestureFault(host.log()), "") << c.what;
        EXPECT_EQ(valueChanges(host.log()), c.changes) << c.what;
    }
}

// A state restore on a host thread that lands between the moment a cable move reads the routing word
// and the moment it stores the edited word: the edit is made on what was restored.
TEST_F(PatchEditsReachTheHost, ACableMoveKeepsARestoreThatLandsInTheMiddleOfIt)
{
    const auto restored =
        bit(ModuleId::LOFI, Band::HIGH) | bit(ModuleId::COMP, Band::SUB) | bit(ModuleId::ATTACK, Band::AIR);
    juce::MemoryBlock state;
    {
        KX1Processor other;
        other.routeMask = restored;
        other.getStateInformation(state);
    }

    // The edit takes its undo snapshot (which enables UNDO) between reading the word and storing it:
    // the restore lands there.
    struct RestoreWhenUndoEnables : juce::ComponentListener
    {
        std::function<void()> restore;
        void componentEnablementChanged(juce::Component& c) override
        {
            if (c.isEnabled() && restore)
                std::exchange(restore, nullptr)();
        }
    } landing;
    landing.restore = [&]
    { processor.setStateInformation(state.getData(), static_cast<int>(state.getSize())); };
    auto& undo = Access::button(view, undoButton);
    ASSERT_FALSE(undo.isEnabled());
    undo.addComponentListener(&landing);

    drag(rowPoint(bandJack(Band::HIGH), ModuleId::LOFI), rowPoint(bandJack(Band::MID), ModuleId::LOFI));
    undo.removeComponentListener(&landing);
    ASSERT_EQ(landing.restore, nullptr) << "the restore did not land during the edit";
    EXPECT_EQ(processor.routeMask.load(),
              (restored & ~bit(ModuleId::LOFI, Band::HIGH)) | bit(ModuleId::LOFI, Band::MID));

    // UNDO returns to the word the edit found.
    click(undoButton);
    EXPECT_EQ(processor.routeMask.load(), restored);
}
} // namespace kx::test
