#pragma once
// Data handed from one place of the program to another by copy and paste: a set of
// formats (names such as "DABA"), each holding bytes, and the process's holder of the
// one copied last. Inside the process the holder carries them (two editors in one host
// share it without a word to the server); a copy also puts them on the desktop's
// clipboard, where another process asks for them.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kel_gui {

class KelDataObject {
  public:
    void set(const std::string& format, std::string bytes) { formats_[format] = std::move(bytes); }
    bool has(const std::string& format) const { return formats_.count(format) != 0; }
    // The bytes of a format, null when it is not there.
    const std::string* get(const std::string& format) const;

  private:
    std::map<std::string, std::string> formats_;
};

class KelDataClipboard {
  public:
    // What was copied before goes. `owner`: the desktop clipboard's owner the copy made
    // (KelWindowSystem::clipboard_owner), 0 when the desktop's clipboard was not taken.
    void put(std::shared_ptr<const KelDataObject> data, uint64_t owner = 0) {
        data_ = std::move(data);
        owner_ = owner;
    }
    std::shared_ptr<const KelDataObject> get() const { return data_; }
    bool has_format(const std::string& format) const { return data_ && data_->has(format); }
    uint64_t owner() const { return owner_; }
    void clear() {
        data_.reset();
        owner_ = 0;
    }

  private:
    std::shared_ptr<const KelDataObject> data_;
    uint64_t owner_ = 0;
};

KelDataClipboard& kel_data_clipboard();

} // namespace kel_gui
