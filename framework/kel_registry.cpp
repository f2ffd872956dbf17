/*
 * Keeps settings in per-scope, per-kind caches that fill lazily from the settings store and go
 * back to it in one batch through flush(). A read tries the cache first, then readStored (which
 * rejects oversized text), then the kind's parser. A successful read is cached, so later reads of
 * that name and kind skip the store. Writes touch only the cache, so a value set and never flushed
 * is lost. The static MpvRegistry accessors add names, defaults and ranges, and reach the one
 * registered object through instance().
 */
#include "framework/kel_registry.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

#include "framework/files.h"
#include "framework/folders.h"
#include "framework/product.h"

namespace {

// The registered object: set by the first constructor that runs while it is null, and cleared only
// by that object's destructor, so a second registry never replaces the first.
KelRegistry* g_instance = nullptr;

bool valid_scope(int scope) {
    return scope == kKelSettingsUser || scope == kKelSettingsMachine;
}

// ASCII-only case folding that ignores the locale: "TRUE" and "Yes" match, and bytes outside A-Z
// compare exactly.
bool equal_no_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The maps use std::less<>, so the string_view is looked up without building a std::string; `out`
// is changed only on a hit.
template <class Map, class T> bool cached(const Map& map, std::string_view name, T& out) {
    auto it = map.find(name);
    if (it == map.end()) return false;
    out = it->second;
    return true;
}

// Caches are two-element arrays indexed by scope, so the scope check guards the index. An existing
// entry is overwritten in place; a new name is copied into a key. Scope 2 or an empty name returns
// false and stores nothing.
template <class Map, class T> bool store_in(Map* caches, int scope, std::string_view name, const T& value) {
    if (!valid_scope(scope) || name.empty()) return false;
    auto it = caches[scope].find(name);
    if (it != caches[scope].end())
        it->second = value;
    else
        caches[scope].emplace(std::string(name), value);
    return true;
}

} // namespace

KelRegistry::KelRegistry(Product product, std::unique_ptr<KelSettingsStore> store, std::string module_path,
                         const KelSettingsTemplate& fresh)
    : product_(std::move(product)), store_(std::move(store)), module_path_(std::move(module_path)) {
    // Only the first registry alive registers; later ones still work but the static accessors
    // cannot reach them.
    if (!g_instance) g_instance = this;
    // Seeding happens only when the store reports the key was made just now. The two values go
    // into the user cache and reach the store at the next flush(), not here. Without a store
    // nothing is seeded.
    if (store_ && store_->create_key(kKelSettingsUser, fresh) == KelSettingsKey::Created) {
        writeInt(kKelSettingsUser, "Default_Instrument", MpvRegistry::kFirstRunDefaultInstrument);
        writeBool(kKelSettingsUser, "Export_Sub_Items", MpvRegistry::kDefaultExportSubItems);
    }
}

KelRegistry::~KelRegistry() {
    if (g_instance == this) g_instance = nullptr;
}

KelRegistry* KelRegistry::instance() {
    return g_instance;
}

bool KelRegistry::readStored(int scope, std::string_view name, std::string& out) {
    if (!store_ || !valid_scope(scope) || name.empty()) return false;
    std::string text;
    // Text longer than kMaxTextBytes counts as missing: a 2000-byte value reads as absent and the
    // caller's default stands.
    if (!store_->read(scope, name, text) || text.size() > kMaxTextBytes) return false;
    out = std::move(text);
    return true;
}

// Text and path values share the store but have separate caches, so reading one name as both kinds
// costs two store reads and keeps two entries.
bool KelRegistry::readText(int scope, std::string_view name, std::string& out) {
    if (!valid_scope(scope)) return false;
    if (cached(text_[scope], name, out)) return true;
    std::string text;
    if (!readStored(scope, name, text)) return false;
    store_in(text_, scope, name, text);
    out = std::move(text);
    return true;
}

bool KelRegistry::readPath(int scope, std::string_view name, std::string& out) {
    if (!valid_scope(scope)) return false;
    if (cached(path_[scope], name, out)) return true;
    std::string text;
    if (!readStored(scope, name, text)) return false;
    store_in(path_, scope, name, text);
    out = std::move(text);
    return true;
}

bool KelRegistry::readBool(int scope, std::string_view name, bool& out) {
    if (!valid_scope(scope)) return false;
    if (cached(bool_[scope], name, out)) return true;
    std::string text;
    bool value = false;
    // A stored value that is neither boolean form, such as "maybe", is not cached, so every later
    // read asks the store again.
    if (!readStored(scope, name, text) || !parseBool(text, value)) return false;
    store_in(bool_, scope, name, value);
    out = value;
    return true;
}

bool KelRegistry::readInt(int scope, std::string_view name, int& out) {
    if (!valid_scope(scope)) return false;
    if (cached(int_[scope], name, out)) return true;
    std::string text;
    if (!readStored(scope, name, text)) return false;
    // parseInt cannot fail, so unparsable text such as "abc" reads as 0 and that 0 is cached.
    const int value = parseInt(text);
    store_in(int_, scope, name, value);
    out = value;
    return true;
}

bool KelRegistry::readFloat(int scope, std::string_view name, double& out) {
    if (!valid_scope(scope)) return false;
    if (cached(float_[scope], name, out)) return true;
    std::string text;
    double value = 0;
    if (!readStored(scope, name, text) || !parseFloat(text, value)) return false;
    store_in(float_, scope, name, value);
    out = value;
    return true;
}

bool KelRegistry::writeText(int scope, std::string_view name, std::string_view value) {
    return store_in(text_, scope, name, std::string(value));
}
bool KelRegistry::writePath(int scope, std::string_view name, std::string_view value) {
    return store_in(path_, scope, name, std::string(value));
}
bool KelRegistry::writeBool(int scope, std::string_view name, bool value) {
    return store_in(bool_, scope, name, value);
}
bool KelRegistry::writeInt(int scope, std::string_view name, int value) {
    return store_in(int_, scope, name, value);
}
bool KelRegistry::writeFloat(int scope, std::string_view name, double value) {
    // A non-finite value has no "%f" form that reads back; it is not kept.
    return std::isfinite(value) && store_in(float_, scope, name, value);
}

// Only the user-scope caches are written; machine-scope writes stay in memory. The user key must
// already exist, and the constructor tries to create it.
bool KelRegistry::flush() {
    if (!store_ || !store_->key_exists(kKelSettingsUser)) return false;
    KelSettingsValues values;
    const int u = kKelSettingsUser;
    for (const auto& [n, v] : text_[u])
        values.emplace_back(n, v);
    for (const auto& [n, v] : float_[u])
        values.emplace_back(n, formatFloat(v));
    for (const auto& [n, v] : bool_[u])
        values.emplace_back(n, formatBool(v));
    for (const auto& [n, v] : path_[u])
        values.emplace_back(n, v);
    for (const auto& [n, v] : int_[u])
        values.emplace_back(n, formatInt(v));
    // With nothing cached there is nothing to write, which counts as success without touching the
    // store.
    if (values.empty()) return true;
    return store_->write(u, values);
}

bool KelRegistry::applicationDataFolder(std::string& out) const {
    std::string data;
    if (!kel_folder_path(KelFolder::UserAppData, data)) return false;
    // Example: data folder "/home/u/.local/share", display name "Synth" and version "3.0" give
    // "/home/u/.local/share/" + kMakerName + "/Synth 3.0".
    out = data + "/" + kMakerName + "/" + product_.display_name + " " + product_.version;
    return true;
}

std::string KelRegistry::formatInt(int value) {
    return std::to_string(value);
}

std::string KelRegistry::formatFloat(double value) {
    // to_chars ignores the locale, unlike printf: a host running in a language with a
    // decimal comma must not write settings that other instances read differently.
    char buffer[400];
    // Six fixed decimals: 1.5 becomes "1.500000" and -0.25 becomes "-0.250000". The largest finite
    // double in fixed form needs about 317 characters here, so 400 is enough. The "0.000000"
    // fallback is used only when the conversion reports an error.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0.000000");
}

bool KelRegistry::parseBool(std::string_view text, bool& out) {
    if (equal_no_case(text, "true") || equal_no_case(text, "yes") || text == "1") {
        out = true;
        return true;
    }
    if (equal_no_case(text, "false") || equal_no_case(text, "no") || text == "0") {
        out = false;
        return true;
    }
    return false;
}

int KelRegistry::parseInt(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    // Only one sign is taken: "+-5" stops at the '-' and reads as 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 keeps the long long from overflowing on long digit strings, and
        // still lets "-2147483648" reach INT_MIN exactly.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1; // saturate
    }
    if (negative) value = -value;
    // Example: "99999999999" saturates to 2147483648 and clamps to INT_MAX; "12abc" gives 12; ""
    // gives 0.
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool KelRegistry::parseFloat(std::string_view text, double& out) {
    double value = 0;
    const char* first = text.data();
    // std::from_chars rejects a leading '+', so it is skipped here; "+2.5" then parses as 2.5.
    if (!text.empty() && text.front() == '+') ++first;
    const auto r = std::from_chars(first, text.data() + text.size(), value);
    // The whole text must be used and the result must be finite: "1.5x" fails, and so do "inf" and
    // "nan", which from_chars accepts.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// ---- application layer ----

namespace {

int read_int(std::string_view name, int fallback) {
    int v = fallback;
    // `v` starts at the fallback and readInt leaves it alone on failure, so a missing value or a
    // missing registry yields the fallback.
    if (KelRegistry* r = KelRegistry::instance()) r->readInt(kKelSettingsUser, name, v);
    return v;
}
bool read_bool(std::string_view name, bool fallback) {
    bool v = fallback;
    if (KelRegistry* r = KelRegistry::instance()) r->readBool(kKelSettingsUser, name, v);
    return v;
}
void write_int(std::string_view name, int value) {
    if (KelRegistry* r = KelRegistry::instance()) r->writeInt(kKelSettingsUser, name, value);
}
void write_bool(std::string_view name, bool value) {
    if (KelRegistry* r = KelRegistry::instance()) r->writeBool(kKelSettingsUser, name, value);
}
// A value kept inside [lo, hi], or `fallback` outside.
int in_range_or(int v, int lo, int hi, int fallback) {
    return v < lo || v > hi ? fallback : v;
}

bool read_clamped(std::string_view name, int lo, int hi, int& out) {
    KelRegistry* r = KelRegistry::instance();
    int v = 0;
    // There is no fallback here: the result is false when nothing is stored, so the caller keeps
    // its own placement. A stored value is clamped, not replaced.
    if (!r || !r->readInt(kKelSettingsUser, name, v)) return false;
    out = std::clamp(v, lo, hi); // a hand-edited position must not put the window off screen
    return true;
}

} // namespace

int MpvRegistry::getPolyphony() {
    // Out-of-range values fall back instead of being clamped: a stored 40 or 0 reads as 8, not 32
    // or 1.
    return in_range_or(read_int("Polyphony", kDefaultPolyphony), 1, 32, kDefaultPolyphony);
}
void MpvRegistry::setPolyphony(int voices) {
    // A write of 0 or 33 stores the default 8, which matches the read rule.
    write_int("Polyphony", in_range_or(voices, 1, 32, kDefaultPolyphony));
}
bool MpvRegistry::getEnableTooltips() {
    return read_bool("EnableTooltips", kDefaultEnableTooltips);
}
void MpvRegistry::setEnableTooltips(bool on) {
    write_bool("EnableTooltips", on);
}
int MpvRegistry::getResponsiveness() {
    return in_range_or(read_int("Responsiveness", kDefaultResponsiveness), 1, 10, kDefaultResponsiveness);
}
void MpvRegistry::setResponsiveness(int value) {
    // Unlike polyphony, writes are clamped (11 stores 10), while a hand-edited out-of-range value
    // still reads back as 8.
    write_int("Responsiveness", std::clamp(value, 1, 10));
}

int MpvRegistry::refreshPeriodMs(int responsiveness) {
    static constexpr int kPeriods[10] = {500, 333, 250, 200, 125, 91, 67, 50, 40, 33};
    // The index is the clamped responsiveness minus one, so any int is accepted: 8 gives 50 ms, 0
    // or less gives 500 ms, 11 or more gives 33 ms.
    return kPeriods[std::clamp(responsiveness, 1, 10) - 1];
}

bool MpvRegistry::getLoadDirty() {
    return read_bool("Load_Dirty", kDefaultLoadDirty);
}
void MpvRegistry::setLoadDirty(bool ask) {
    write_bool("Load_Dirty", ask);
}
bool MpvRegistry::getExitDirty() {
    return read_bool("Exit_Dirty", kDefaultExitDirty);
}
void MpvRegistry::setExitDirty(bool ask) {
    write_bool("Exit_Dirty", ask);
}

int MpvRegistry::vsplitterRule(int width) {
    // Examples: 700 gives 600, -1000 gives -600, 50 gives 80, -30 gives -80, 0 gives 80. Values
    // from 80 to 600 and from -80 to -600 pass unchanged.
    if (width < -600) return -600;
    if (width > 600) return 600;
    if (width >= -79 && width <= -1) return -80; // a collapsed browser reopens at least 80 wide
    if (width >= 0 && width <= 79) return 80;
    return width;
}
int MpvRegistry::getVSplitter() {
    return vsplitterRule(read_int("VSplitter", kDefaultVSplitter));
}
void MpvRegistry::setVSplitter(int width) {
    write_int("VSplitter", vsplitterRule(width));
}

bool MpvRegistry::getWindowX(int& out) {
    return read_clamped("WindowX", 0, 600, out);
}
bool MpvRegistry::getWindowY(int& out) {
    return read_clamped("WindowY", 0, 450, out);
}
bool MpvRegistry::getWindowWidth(int& out) {
    return read_clamped("WindowWidth", 128, 2000, out);
}
bool MpvRegistry::getWindowHeight(int& out) {
    return read_clamped("WindowHeight", 64, 1500, out);
}
void MpvRegistry::setWindowX(int value) {
    write_int("WindowX", std::clamp(value, 0, 600));
}
void MpvRegistry::setWindowY(int value) {
    write_int("WindowY", std::clamp(value, 0, 450));
}
void MpvRegistry::setWindowWidth(int value) {
    write_int("WindowWidth", std::clamp(value, 128, 2000));
}
void MpvRegistry::setWindowHeight(int value) {
    write_int("WindowHeight", std::clamp(value, 64, 1500));
}

int MpvRegistry::getDefaultInstrument() {
    // A negative stored value, such as -3, reads as 0.
    return std::max(read_int("Default_Instrument", kDefaultDefaultInstrument), 0);
}
void MpvRegistry::setDefaultInstrument(int id) {
    write_int("Default_Instrument", std::max(id, 0));
}
bool MpvRegistry::getExportSubItems() {
    return read_bool("Export_Sub_Items", kDefaultExportSubItems);
}
void MpvRegistry::setExportSubItems(bool on) {
    write_bool("Export_Sub_Items", on);
}
bool MpvRegistry::getRestoreFactory() {
    return read_bool("RestoreFactory", kDefaultRestoreFactory);
}
void MpvRegistry::setRestoreFactory(bool pending) {
    write_bool("RestoreFactory", pending);
}

bool MpvRegistry::installationFolder(std::string& out) {
    KelRegistry* r = KelRegistry::instance();
    if (!r) return false;
    std::string path;
    // Both machine-scope names are tried in turn. An empty stored path counts as absent and falls
    // through to the module path.
    if ((r->readPath(kKelSettingsMachine, "InstallationPath", path) ||
         r->readPath(kKelSettingsMachine, "installation_path", path)) &&
        !path.empty()) {
        out = path;
        return true;
    }
    // Beside the module, a folder named like it: ".../Mellora.so" gives ".../Mellora".
    const std::string& module = r->modulePath();
    const size_t slash = module.rfind('/');
    const size_t dot = module.rfind('.');
    // Rejects a path with no extension, a dot only in a folder name, or a file name that starts
    // with a dot: "/opt/a.b/lib" and "/opt/.so" fail. With no slash, slash + 1 wraps to 0, so
    // ".so" fails too.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return false;
    // Example: "/opt/x/Synth.so" gives "/opt/x/Synth", which is used only if that folder exists.
    const std::string folder = module.substr(0, dot);
    if (!kel_folder_exists(folder)) return false;
    out = folder;
    return true;
}

bool MpvRegistry::tuningFolder(std::string& out) {
    std::string base;
    // The derived paths exist only when installationFolder succeeds; neither tuningFolder nor
    // manualPath checks that its own folder or file exists.
    if (!installationFolder(base)) return false;
    out = base + "/Scala";
    return true;
}

bool MpvRegistry::manualPath(std::string& out) {
    std::string base;
    if (!installationFolder(base)) return false;
    out = base + "/Manual.pdf";
    return true;
}

bool MpvRegistry::flushSettings() {
    KelRegistry* r = KelRegistry::instance();
    // False both when no object is registered and when flush() fails.
    return r && r->flush();
}
