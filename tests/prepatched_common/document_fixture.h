#pragma once
// An application of the plug-in's flavour with its first document, over a blank library
// of its own in a temporary home folder (so that what a test stores there stays there), and an
// observer that writes down the document's messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/synth.h"
#include "framework/kel_messages.h"
#include "instrument/mellora_document.h"
#include "instrument/mellora_module_ids.h"
#include "instrument/mellora_synth.h"
#include "instrument/mellora_type_repository.h"
#include "plugin/mpv_vst.h"
#include "tests/framework/platform_test_support.h"
#include "tests/support/text_difference.h"
#include "tests/support/user_library.h"

namespace mellora::test {

struct QuietHost : MpvVstHost {
    int displays = 0;
    void automate_parameter(int, float) override {}
    void begin_edit(int) override {}
    void end_edit(int) override {}
    bool has_editor() const override { return false; }
    void update_display() override { ++displays; }
    std::unique_ptr<SynthDocument> create_document() override { return std::make_unique<MelloraDocument>(); }
    void fill_type_repository(KELTypeRepositoryFill& repository) override {
        mellora_fill_type_repository(repository);
    }
};

// What a document said: "compare 1", "dirty 0", "modify <name> changed"...
struct MessageLog : KelObserver {
    std::vector<std::string> seen;
    void receive(const KelMsg& m) override {
        if (auto* c = dynamic_cast<const MpvEditCompareMsg*>(&m))
            seen.push_back("compare " + std::to_string(c->state));
        if (auto* d = dynamic_cast<const PrepatchedPresetDirtyMsg*>(&m))
            seen.push_back("dirty " + std::to_string(d->dirty));
        if (auto* p = dynamic_cast<const PrepatchedPresetModifyMsg*>(&m))
            seen.push_back("modify " + p->name + (p->changed ? " changed" : ""));
    }
};

// One application over its own home folder. Several may live at once (a second session
// over the same library: pass the first one's home).
class App {
  public:
    explicit App(std::string home = {}) {
        const bool fresh = home.empty();
        if (fresh) {
            folder_ = std::make_unique<TempFolder>();
            home = folder_->path();
        }
        home_ = home;
        ScopedEnv env("HOME", home_);
        // The documents' tests start from "Empty" programs, not from the factory's sounds.
        if (fresh) put_blank_user_library();
        app = std::make_unique<MpvVst>(&host);
        ok = app->initialise(44100);
    }
    ~App() {
        ScopedEnv env("HOME", home_);
        app.reset();
    }
    MelloraDocument& doc() { return *static_cast<MelloraDocument*>(app->document()); }
    const std::string& home() const { return home_; }
    // An edit as the panel makes one: the volume at a controller position.
    void edit_volume(int position) {
        doc().synth()->set_parameter(kIdVolume, 1, static_cast<float>(position));
        doc().set_preset_dirty(true);
    }
    std::string sound() { return doc().write_state(); }

    QuietHost host;
    std::unique_ptr<MpvVst> app;
    bool ok = false;

  private:
    std::unique_ptr<TempFolder> folder_;
    std::string home_;
};

} // namespace mellora::test
