#include "Module.h"

#include <stdexcept>

namespace gliner2::layers {

NamedParameters Module::parameters() const {
    NamedParameters all;
    collect("", false, all);
    return all;
}

NamedParameters Module::trainableParameters() const {
    NamedParameters trainable;
    collect("", true, trainable);
    return trainable;
}

void Module::update(const WeightMap& parameters) {
    for (const auto& [name, value] : parameters) {
        assign(name, value);
    }
}

void Module::train(bool training) {
    training_ = training;
    for (const Child& child : children_) {
        child.module->train(training);
    }
}

void Module::freeze() {
    setFrozen(true);
}

void Module::unfreeze() {
    setFrozen(false);
}

void Module::addParameter(std::string name, mx::array initial) {
    parameters_.push_back({std::move(name), std::move(initial)});
}

void Module::addChild(std::string name, Module& child) {
    children_.push_back({std::move(name), &child});
}

bool Module::hasParameter(std::string_view name) const {
    for (const Parameter& parameter : parameters_) {
        if (parameter.name == name) {
            return true;
        }
    }
    return false;
}

const mx::array& Module::parameter(std::string_view name) const {
    for (const Parameter& parameter : parameters_) {
        if (parameter.name == name) {
            return parameter.value;
        }
    }
    throw std::logic_error("module has no parameter '" + std::string(name) + "'");
}

void Module::assign(std::string_view dottedName, const mx::array& value) {
    for (Parameter& parameter : parameters_) {
        if (parameter.name == dottedName) {
            parameter.value = value;
            return;
        }
    }
    // A child's name may itself hold a dot ("layers.0"), so match whole name segments.
    for (const Child& child : children_) {
        if (dottedName.size() > child.name.size() && dottedName.starts_with(child.name) &&
            dottedName[child.name.size()] == '.') {
            child.module->assign(dottedName.substr(child.name.size() + 1), value);
            return;
        }
    }
}

void Module::collect(const std::string& prefix, bool trainableOnly, NamedParameters& into) const {
    for (const Parameter& parameter : parameters_) {
        if (!trainableOnly || !parameter.frozen) {
            into.insert_or_assign(prefix + parameter.name, parameter.value);
        }
    }
    for (const Child& child : children_) {
        child.module->collect(prefix + child.name + ".", trainableOnly, into);
    }
}

void Module::setFrozen(bool frozen) {
    for (Parameter& parameter : parameters_) {
        parameter.frozen = frozen;
    }
    for (const Child& child : children_) {
        child.module->setFrozen(frozen);
    }
}

}  // namespace gliner2::layers
