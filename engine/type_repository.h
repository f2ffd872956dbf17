#pragma once
// The module type repository: the application's catalogue of module types. For each type
// name it keeps the readable descriptions of the settings a user can reach, as (parameter
// id, display name, help text) messages, so that the interface can show a name and a help
// text for a setting it otherwise knows only by module type and parameter id (the MIDI
// links list, the library's module folder).
//
// Each class answers through two interfaces: one to fill it, one to read it. The
// application object creates the repository empty, has the instrument fill it once at
// start-up, and only reads it afterwards. Strings are copied on insertion; lists keep
// insertion order; each object owns its children. An index out of range answers null.
//
// Threads: filled on the thread that starts the application, before any reader exists;
// read-only afterwards, so any thread may read it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class KELCategoryUse;

// The description of one setting: its parameter id, the name shown and the help text.
class KELMessage {
  public:
    virtual ~KELMessage() = default;
    virtual int32_t id() const = 0;
    virtual const std::string& name() const = 0;
    virtual const std::string& description() const = 0;
};

// A parameter record of a module type: a name and four integers.
class KELParameter {
  public:
    virtual ~KELParameter() = default;
    virtual const std::string& name() const = 0;
    // Integer k, 0..3; 0 for any other k.
    virtual int32_t value(int k) const = 0;
};

class KELModuleTypeUse {
  public:
    virtual ~KELModuleTypeUse() = default;
    virtual const std::string& type_name() const = 0;
    // The type as the user reads it; empty when it was given none (show the type name).
    virtual const std::string& label() const = 0;
    virtual const KELCategoryUse* category() const = 0;
    virtual int message_count() const = 0;
    virtual const KELMessage* message(int index) const = 0;
    virtual const KELMessage* message_by_id(int32_t id) const = 0;
    virtual int parameter_count() const = 0;
    virtual const KELParameter* parameter(int index) const = 0;
};

class KELModuleTypeFill {
  public:
    virtual ~KELModuleTypeFill() = default;
    virtual void set_label(std::string_view label) = 0;
    virtual void add_message(int32_t id, std::string_view name, std::string_view description) = 0;
    virtual void add_parameter(std::string_view name, int32_t a, int32_t b, int32_t c, int32_t d) = 0;
};

class KELCategoryUse {
  public:
    virtual ~KELCategoryUse() = default;
    virtual const std::string& name() const = 0;
    // The enclosing category; null at the top level.
    virtual const KELCategoryUse* parent() const = 0;
    virtual int module_type_count() const = 0;
    virtual const KELModuleTypeUse* module_type(int index) const = 0;
    virtual int category_count() const = 0;
    virtual const KELCategoryUse* category(int index) const = 0;
};

class KELCategoryFill {
  public:
    virtual ~KELCategoryFill() = default;
    // Null when the repository already has a type of that name.
    virtual KELModuleTypeFill* add_module_type(std::string_view type_name) = 0;
    virtual KELCategoryFill* add_category(std::string_view name) = 0;
};

class KELTypeRepositoryUse {
  public:
    virtual ~KELTypeRepositoryUse() = default;
    // The top-level categories.
    virtual int category_count() const = 0;
    virtual const KELCategoryUse* category(int index) const = 0;
    // Every module type, in the order the categories received them.
    virtual int module_type_count() const = 0;
    virtual const KELModuleTypeUse* module_type(int index) const = 0;
    // Null for a type the repository does not know.
    virtual const KELModuleTypeUse* find_module_type(std::string_view type_name) const = 0;
};

class KELTypeRepositoryFill {
  public:
    virtual ~KELTypeRepositoryFill() = default;
    virtual KELCategoryFill* add_category(std::string_view name) = 0;
};

class CMessage : public KELMessage {
  public:
    CMessage(int32_t id, std::string_view name, std::string_view description)
        : id_(id), name_(name), description_(description) {}
    int32_t id() const override { return id_; }
    const std::string& name() const override { return name_; }
    const std::string& description() const override { return description_; }

  private:
    int32_t id_;
    std::string name_, description_;
};

class CParameter : public KELParameter {
  public:
    CParameter(std::string_view name, int32_t a, int32_t b, int32_t c, int32_t d)
        : name_(name), values_{a, b, c, d} {}
    const std::string& name() const override { return name_; }
    int32_t value(int k) const override { return k >= 0 && k < 4 ? values_[k] : 0; }

  private:
    std::string name_;
    int32_t values_[4];
};

class CCategory;
class CTypeRepository;

class CModuleType : public KELModuleTypeUse, public KELModuleTypeFill {
  public:
    CModuleType(std::string_view type_name, const CCategory* category);

    const std::string& type_name() const override { return type_name_; }
    const std::string& label() const override { return label_; }
    const KELCategoryUse* category() const override;
    int message_count() const override { return static_cast<int>(messages_.size()); }
    const KELMessage* message(int index) const override;
    const KELMessage* message_by_id(int32_t id) const override;
    int parameter_count() const override { return static_cast<int>(parameters_.size()); }
    const KELParameter* parameter(int index) const override;

    void set_label(std::string_view label) override { label_ = label; }
    void add_message(int32_t id, std::string_view name, std::string_view description) override;
    void add_parameter(std::string_view name, int32_t a, int32_t b, int32_t c, int32_t d) override;

  private:
    std::string type_name_, label_;
    const CCategory* category_;
    std::vector<std::unique_ptr<CMessage>> messages_;
    std::vector<std::unique_ptr<CParameter>> parameters_;
};

class CCategory : public KELCategoryUse, public KELCategoryFill {
  public:
    CCategory(std::string_view name, CTypeRepository* repository, const CCategory* parent);

    const std::string& name() const override { return name_; }
    const KELCategoryUse* parent() const override { return parent_; }
    int module_type_count() const override { return static_cast<int>(types_.size()); }
    const KELModuleTypeUse* module_type(int index) const override;
    int category_count() const override { return static_cast<int>(categories_.size()); }
    const KELCategoryUse* category(int index) const override;

    KELModuleTypeFill* add_module_type(std::string_view type_name) override;
    KELCategoryFill* add_category(std::string_view name) override;

  private:
    std::string name_;
    CTypeRepository* repository_;
    const CCategory* parent_;
    std::vector<std::unique_ptr<CModuleType>> types_;
    std::vector<std::unique_ptr<CCategory>> categories_;
};

class CTypeRepository : public KELTypeRepositoryUse, public KELTypeRepositoryFill {
  public:
    CTypeRepository() = default;
    CTypeRepository(const CTypeRepository&) = delete;
    CTypeRepository& operator=(const CTypeRepository&) = delete;

    int category_count() const override { return static_cast<int>(categories_.size()); }
    const KELCategoryUse* category(int index) const override;
    int module_type_count() const override { return static_cast<int>(registered_.size()); }
    const KELModuleTypeUse* module_type(int index) const override;
    const KELModuleTypeUse* find_module_type(std::string_view type_name) const override;

    KELCategoryFill* add_category(std::string_view name) override;

  private:
    friend class CCategory;
    // Enters a type its category made under a name the repository did not have.
    void register_type(CModuleType* type);

    std::vector<std::unique_ptr<CCategory>> categories_;
    std::vector<CModuleType*> registered_; // owned by their categories
    std::map<std::string, CModuleType*, std::less<>> by_name_;
};
