#pragma once
// What the kernel knows of a module parameter: its id and name, its position on the
// 0..127 controller scale, its value and its text. The kernel files parameters in a
// module's list, moves them by message, reports them and reads and writes them as state
// text through this interface alone; the curves and value kinds that implement it are
// the sound modules' business (modules/parameter.h).
//
// Threads: audio thread only once the module renders; the text operations and clone
// allocate, every other operation is a few float operations.
#include <memory>
#include <string>
#include <string_view>

class Parameter {
  public:
    Parameter(int id, std::string_view name, int display_type)
        : id_(id), name_(name), display_type_(display_type) {}
    virtual ~Parameter() = default;

    int id() const { return id_; }
    const std::string& name() const { return name_; }
    int display_type() const { return display_type_; }

    virtual void set_controller(int c) = 0;
    virtual int controller() const = 0;
    virtual void set_value(float v) = 0;
    virtual float value() const = 0;
    virtual void set_controller_float(float c) = 0;
    virtual float controller_float() const = 0;
    virtual std::string value_text() const = 0;
    // Parses the decimal number at the start of the text (0 when there is none).
    // A number too large for a float leaves the parameter unchanged.
    virtual void set_value_text(std::string_view text) = 0;
    virtual std::string display_text() const { return value_text(); }
    virtual float target_value() const { return value(); }
    virtual std::unique_ptr<Parameter> clone_as(int id, std::string_view name) const = 0;
    virtual std::unique_ptr<Parameter> clone() const { return clone_as(id_, name_); }

    // String parameters (run-time type StringParameter) answer themselves here.
    virtual class StringParameter* as_string() { return nullptr; }

  protected:
    int id_;
    std::string name_;
    int display_type_;
};

// A text-valued setting (a file name, a tuning description).
class StringParameter : public Parameter {
  public:
    StringParameter(int id, std::string_view name, std::string_view initial = {}, int display_type = 0)
        : Parameter(id, name, display_type), text_(initial) {}

    const std::string& string() const { return text_; }
    void set_string(std::string_view s) { text_.assign(s); }

    void set_controller(int) override {}
    int controller() const override { return 0; }
    void set_value(float) override {}
    float value() const override { return 0; }
    void set_controller_float(float) override {}
    float controller_float() const override { return 0; }
    std::string value_text() const override { return text_; }
    void set_value_text(std::string_view text) override { text_.assign(text); }
    std::unique_ptr<Parameter> clone_as(int id, std::string_view name) const override {
        auto p = std::make_unique<StringParameter>(*this);
        p->id_ = id;
        p->name_ = name;
        return p;
    }
    StringParameter* as_string() override { return this; }

  private:
    std::string text_;
};
