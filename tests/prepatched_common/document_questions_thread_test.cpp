// The window's document commands put their questions up holding no lock: while each
// question is up, the host's getChunk on another thread (the state text it packs)
// answers at once, and the library's own question in the middle of a save ("Confirm
// replace") is asked where waiting blocks nobody.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/dialogs.h"
#include "framework/input_dialogs.h"
#include "framework/ui_pump.h"
#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "prepatched_common/prepatched_document_ui.h"
#include "tests/prepatched_common/document_fixture.h"

namespace mellora::test {
namespace {

// Every question, of either service, first lets the host ask for the state from another
// thread and waits for that (boundedly: a question asked under the control lock would
// keep it waiting), then gives its scripted answer.
class HostDuringQuestions : public KelInputDialogService, public KelMessageBoxService {
  public:
    explicit HostDuringQuestions(App& app) : app_(app) {
        kel_set_input_dialog_service(this);
        kel_set_message_box_service(this);
    }
    ~HostDuringQuestions() override {
        finish();
        kel_set_input_dialog_service(nullptr);
        kel_set_message_box_service(nullptr);
    }

    KelTextAnswer ask_text(const KelTextRequest& request) override {
        probe(request.title);
        return {true, text};
    }
    KelLibraryPlaceAnswer choose_library_place(const KelLibraryPlaceRequest& request) override {
        probe(request.title);
        return {true, kMpvDbInstrumentsNode, text};
    }
    KelBoxAnswer show(std::string_view title, std::string_view, KelBoxButtons, KelBoxIcon) override {
        probe(std::string(title));
        return KelBoxAnswer::Yes;
    }

    std::string text;
    std::vector<std::string> asked;        // titles
    std::vector<std::string> blocked;      // titles during which getChunk did not answer
    std::vector<std::string> under_a_lock; // titles asked while this thread held a lock

  private:
    void probe(const std::string& title) {
        asked.push_back(title);
        if (!kel_may_wait_for_user()) under_a_lock.push_back(title);
        auto chunk = std::make_shared<std::promise<std::string>>();
        std::future<std::string> answered = chunk->get_future();
        // Joined by finish(): one that a held lock keeps waiting ends only after the
        // question, when the command lets the lock go.
        readers_.emplace_back([this, chunk] { chunk->set_value(app_.app->state_text()); });
        // Generous: only a held lock, never load, makes it miss.
        if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            blocked.push_back(title);
        else
            EXPECT_FALSE(answered.get().empty());
    }
    App& app_;
    std::vector<std::thread> readers_;

  public:
    void finish() {
        for (std::thread& t : readers_)
            t.join();
        readers_.clear();
    }
};

} // namespace

TEST(DocumentQuestions, AreAskedHoldingNoLockWhileTheHostReadsTheState) {
    App a;
    ASSERT_TRUE(a.ok);
    PrepatchedDocumentUi ui{a.doc()};
    HostDuringQuestions host(a);
    const uint64_t refused = kel_questions_refused();
    struct Case {
        int command;
        std::string answer;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {PrepatchedDocumentUi::kSavePresetAs, "Warm", {"Save Preset As"}},
        // The same name again: the library asks in the middle of the save.
        {PrepatchedDocumentUi::kSavePresetAs, "Warm", {"Save Preset As", "Confirm replace"}},
        {PrepatchedDocumentUi::kSaveMidiLinksAs, "Links", {"Save Midi Links As"}},
        {PrepatchedDocumentUi::kRenameCurrentProgram, "Renamed", {"Rename Current Program"}},
        {PrepatchedDocumentUi::kSwitchToProgram, "5", {"Switch To Program"}},
        {PrepatchedDocumentUi::kSaveAllPrograms, "", {"Save All Programs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        host.asked.clear();
        host.text = c.answer;
        // An edit to save, made on the control side as the panel's are: the plug-in's
        // interface thread reads the sound meanwhile.
        a.app->run_document_operation([&] { a.edit_volume(30 + c.command % 50); });
        // Commands come from the window's pump, under the interface's lock, as the
        // plug-in's own tick does: the library's rows are never read by both at once.
        std::unique_lock<std::recursive_mutex> gui(kel_gui_lock());
        ASSERT_TRUE(ui.handle(c.command));
        EXPECT_FALSE(ui.busy());
        EXPECT_EQ(host.asked, c.titles);
        if (c.command == PrepatchedDocumentUi::kRenameCurrentProgram) {
            EXPECT_EQ(a.app->program_name(a.app->current_program()), "Renamed");
        }
        gui.unlock();
    }
    host.finish();
    EXPECT_TRUE(host.blocked.empty()) << host.blocked.front();
    EXPECT_TRUE(host.under_a_lock.empty()) << host.under_a_lock.front();
    EXPECT_EQ(kel_questions_refused(), refused);
    // And the answers were acted on.
    EXPECT_EQ(a.app->current_program(), 4);
    MpvDbTreeTable::List found;
    a.doc().library()->GetTreeTable()->FindByTypeAndName(MpvDbTree::ePreset, "Warm", found);
    EXPECT_EQ(found.size(), 1u);
}

} // namespace mellora::test
