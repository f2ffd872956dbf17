#pragma once
// A recorder module with its two input buffers, a temporary folder for its files and an
// observer that records what the module tells its owner.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/modular.h"
#include "modules/kel_generic_sound_sink.h"
#include "modules/recorder.h"
#include "tests/framework/platform_test_support.h"

namespace recorder_test {

using mellora::test::TempFolder;

// Records observer traffic.
struct Seen : ModuleObserver {
    std::vector<int> told_ids;
    std::vector<std::string> strings;
    void told(t_module*, int id) override { told_ids.push_back(id); }
    void received_string(t_module*, int, const std::string& v) override { strings.push_back(v); }
    bool was_told(int id) const { return std::find(told_ids.begin(), told_ids.end(), id) != told_ids.end(); }
};

struct RecorderRig {
    TempFolder folder;
    t_module* m = recorder_create("44100 1024 Recorder");
    std::vector<float> left = std::vector<float>(1024), right = std::vector<float>(1024);
    Seen seen;

    RecorderRig() {
        m->id = 620;
        module_set_persistence(m, 1);
        m->observer = &seen;
        m->io = {t_io_entry{left.data(), nullptr}, t_io_entry{right.data(), nullptr}};
    }
    ~RecorderRig() {
        if (m) module_free(m);
    }
    void send(int id, int value = 0) {
        t_message msg = make_int_message(m->id, id, value);
        m->receive_message(m, &msg);
    }
    int param(int id) {
        t_message out;
        return m->get_message(m, id, &out) == 0 ? out.value.i : -1;
    }
    // The file an owner's save dialog answered: type 0 WAV, 1 AIFF.
    bool choose(const std::string& path, int type = 0) {
        return recorder_use_file(m, path, type == 0 ? KelSoundFileType::Wav : KelSoundFileType::Aiff);
    }
    void block(const std::vector<float>& l, const std::vector<float>& r) {
        std::copy(l.begin(), l.end(), left.begin());
        std::copy(r.begin(), r.end(), right.begin());
        m->process(m, static_cast<int>(l.size()));
    }
    // Destroying the module ends the take, finishes the file and joins the writer.
    void finish() {
        module_free(m);
        m = nullptr;
    }
};

} // namespace recorder_test
