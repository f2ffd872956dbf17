#pragma once
// Data handed from one place of the program to another by copy and paste: a set of
// formats (names such as "DABA"), each holding bytes, and the process's holder of the
// one copied last. Inside the process the holder carries them (two editors in one host
// share it without a word to the server); a copy also puts them on the desktop's
// clipboard, where another process asks for them.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace kel_gui {

class KelDataObject {
  public:
    void set(const std::string& format, std::string bytes) { formats_[format] = std::move(bytes); }
    bool has(const std::string& format) const { return formats_.count(format) != 0; }
    // The bytes of a format, null when it is not there.
    const std::string* get(const std::string& format) const;
    const std::map<std::string, std::string>& formats() const { return formats_; }

  private:
    std::map<std::string, std::string> formats_;
};

class KelWindowSystem;

// What a copy hands out: its formats, kept in the process's holder and offered on the
// desktop's clipboard under their own names, with `text` as the plain text.
class KelProviderDataObject : public KelDataObject {
  public:
    explicit KelProviderDataObject(std::string text = {}) : text_(std::move(text)) {}
    // Puts it in the holder and, when a window system is given, on the desktop's
    // clipboard (the holder notes the owner that made).
    void put_on_clipboard(KelWindowSystem* system) const;

  private:
    std::string text_;
};

// The data another program put on the desktop's clipboard, read without waiting: which
// formats it offers comes from what the window system learned when the owner changed,
// the bytes come later through a continuation.
class KelConsumerDataObject {
  public:
    explicit KelConsumerDataObject(KelWindowSystem& system) : system_(system) {}
    bool has(const std::string& format) const;
    // False when the request could not be made; else `answer` runs once (found false
    // when refused, late or given up).
    bool get(const std::string& format, std::function<void(bool found, std::string bytes)> answer) const;

  private:
    KelWindowSystem& system_;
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
