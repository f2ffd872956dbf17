#pragma once
// The plug-in's settings over files in a temporary folder, for tests that need a settings
// object of their own (the process registers none unless a test makes one).
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "framework/kel_registry.h"
#include "framework/settings_store.h"
#include "prepatched_common/prepatched_registry.h"
#include "tests/framework/platform_test_support.h"

namespace mellora::test {

inline std::string whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The plug-in's settings over files in a temporary folder: values stored before the
// settings object is made are what a user left in the file.
struct ScratchSettings {
    TempFolder temp;
    ScopedEnv config{"XDG_CONFIG_HOME", temp.path() + "/config"};
    ScopedEnv home{"HOME", temp.path()};
    std::unique_ptr<PrepatchedVstRegistry> registry;

    KelFileSettingsStore store() const {
        const auto p = PrepatchedVstRegistry::product();
        return KelFileSettingsStore(KelFileSettingsStore::user_folder_for(p.key_name, p.version),
                                    temp.path() + "/machine");
    }
    void left_by_user(const KelSettingsValues& values) {
        KelFileSettingsStore s = store();
        s.create_key(kKelSettingsUser, PrepatchedVstRegistry::settings_template());
        ASSERT_TRUE(s.write(kKelSettingsUser, values));
    }
    // False when the process's own settings object was registered first (these tests run
    // one to a process, as ctest runs them).
    bool open() {
        registry =
            std::make_unique<PrepatchedVstRegistry>(std::make_unique<KelFileSettingsStore>(store()), "");
        return KelRegistry::instance() == registry.get();
    }
    std::string stored(const char* name) {
        std::string v = "<missing>";
        store().read(kKelSettingsUser, name, v);
        return v;
    }
    std::string file() { return whole(store().file_path(kKelSettingsUser)); }
};

} // namespace mellora::test
