#pragma once
// Data handed from one place of the program to another by copy and paste: a set of
// formats (names such as "DABA"), each holding bytes, and the process's holder of the
// one copied last. The desktop's clipboard carries text only; formats of the program's
// own (the library's item lists) travel through this holder, inside the process.
//
// Threads: the interface thread (the one holding the GUI lock) only.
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
    // What was copied before goes.
    void put(std::shared_ptr<const KelDataObject> data) { data_ = std::move(data); }
    std::shared_ptr<const KelDataObject> get() const { return data_; }
    bool has_format(const std::string& format) const { return data_ && data_->has(format); }
    void clear() { data_.reset(); }

  private:
    std::shared_ptr<const KelDataObject> data_;
};

KelDataClipboard& kel_data_clipboard();

} // namespace kel_gui
