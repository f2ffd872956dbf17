/*
 * Implements the repository classes. Each category owns its module types and subcategories through
 * unique_ptr, and each module type owns its messages and parameter records. Adding a type through
 * any category first checks the repository's name map, so a name can enter the whole tree only
 * once. The category then hands the new type to the repository, which keeps a flat list in
 * registration order and a name index; neither of these owns the type. Every index lookup answers
 * null when the index is out of range.
 */
#include "engine/type_repository.h"

namespace {

// The comparison uses int, the same type the count methods report, so a negative index and one at
// or past the size both give null.
template <class T> const T* at(const std::vector<std::unique_ptr<T>>& list, int index) {
    return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(index)].get()
                                                               : nullptr;
}

} // namespace

CModuleType::CModuleType(std::string_view type_name, const CCategory* category)
    : type_name_(type_name), category_(category) {}

const KELCategoryUse* CModuleType::category() const {
    return category_;
}

const KELMessage* CModuleType::message(int index) const {
    return at(messages_, index);
}

const KELMessage* CModuleType::message_by_id(int32_t id) const {
    // Linear scan in insertion order; when two messages share an id, the first one added is
    // returned.
    for (const auto& m : messages_)
        if (m->id() == id) return m.get();
    return nullptr;
}

const KELParameter* CModuleType::parameter(int index) const {
    return at(parameters_, index);
}

void CModuleType::add_message(int32_t id, std::string_view name, std::string_view description) {
    messages_.push_back(std::make_unique<CMessage>(id, name, description));
}

void CModuleType::add_parameter(std::string_view name, int32_t a, int32_t b, int32_t c, int32_t d) {
    parameters_.push_back(std::make_unique<CParameter>(name, a, b, c, d));
}

CCategory::CCategory(std::string_view name, CTypeRepository* repository, const CCategory* parent)
    : name_(name), repository_(repository), parent_(parent) {}

const KELModuleTypeUse* CCategory::module_type(int index) const {
    return at(types_, index);
}

const KELCategoryUse* CCategory::category(int index) const {
    return at(categories_, index);
}

KELModuleTypeFill* CCategory::add_module_type(std::string_view type_name) {
    // The check covers the whole repository, not only this category. A taken name adds nothing and
    // returns null.
    if (repository_->find_module_type(type_name)) return nullptr;
    types_.push_back(std::make_unique<CModuleType>(type_name, this));
    CModuleType* type = types_.back().get();
    // The type lives behind a unique_ptr, so its address stays fixed when types_ grows. The
    // repository's raw pointers depend on that.
    repository_->register_type(type);
    return type;
}

KELCategoryFill* CCategory::add_category(std::string_view name) {
    // The subcategory shares this category's repository and has this category as its parent.
    categories_.push_back(std::make_unique<CCategory>(name, repository_, this));
    return categories_.back().get();
}

const KELCategoryUse* CTypeRepository::category(int index) const {
    return at(categories_, index);
}

const KELModuleTypeUse* CTypeRepository::module_type(int index) const {
    // registered_ holds raw pointers, not unique_ptrs, so the at helper does not fit and the
    // bounds check is written out here.
    return index >= 0 && index < module_type_count() ? registered_[static_cast<std::size_t>(index)] : nullptr;
}

const KELModuleTypeUse* CTypeRepository::find_module_type(std::string_view type_name) const {
    const auto found = by_name_.find(type_name);
    // The transparent comparator std::less<> lets a string_view be looked up without building a
    // std::string.
    return found != by_name_.end() ? found->second : nullptr;
}

KELCategoryFill* CTypeRepository::add_category(std::string_view name) {
    categories_.push_back(std::make_unique<CCategory>(name, this, nullptr));
    return categories_.back().get();
}

void CTypeRepository::register_type(CModuleType* type) {
    registered_.push_back(type);
    // add_module_type has already rejected a known name, so this emplace always inserts.
    by_name_.emplace(type->type_name(), type);
}
