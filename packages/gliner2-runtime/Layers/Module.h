// Module.h: the base of every layer of the GLiNER2 runtime: a tree of named parameters, as mlx's
// neural-network modules keep them. A module owns its parameters and names its child modules; a
// parameter's full name joins the path with dots ("layers.0.weight"), and those names are what
// `parameters()` lists and `update()` accepts. Also carries the training switch (dropout acts only in
// training mode) and freezing (frozen parameters leave `trainableParameters()`).
//
// Modules are neither copied nor moved: a parent keeps plain pointers to its children, which are its
// own members. Not thread-safe; the owner serialises loading and forward passes.
#pragma once

#include <mlx/array.h>

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gliner2::layers {

namespace mx = mlx::core;

// Arrays by dotted name: the tensors of a weight file, or parameters to hand to `update()`.
using WeightMap = std::unordered_map<std::string, mx::array>;
// A parameter tree flattened to dotted names, in name order.
using NamedParameters = std::map<std::string, mx::array>;

class Module {
public:
    virtual ~Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Every parameter of this module and of the modules below it.
    NamedParameters parameters() const;
    // The parameters that are not frozen.
    NamedParameters trainableParameters() const;
    // Replaces each named parameter by the given array as it is: shapes and element types are not
    // checked, and names this tree does not hold are ignored.
    void update(const WeightMap& parameters);

    // Switches training mode for this module and everything below it. Modules start in training mode.
    void train(bool training);
    bool isTraining() const { return training_; }
    // Marks every parameter below this module as frozen, or as trainable again.
    void freeze();
    void unfreeze();

protected:
    Module() = default;
    void addParameter(std::string name, mx::array initial);
    // `child` must be a member of the derived class (or owned by it) and outlive this module's use.
    void addChild(std::string name, Module& child);
    bool hasParameter(std::string_view name) const;
    // Throws std::logic_error when this module has no parameter of that name.
    const mx::array& parameter(std::string_view name) const;

private:
    struct Parameter {
        std::string name;
        mx::array value;
        bool frozen = false;
    };
    struct Child {
        std::string name;
        Module* module;
    };
    void assign(std::string_view dottedName, const mx::array& value);
    void collect(const std::string& prefix, bool trainableOnly, NamedParameters& into) const;
    void setFrozen(bool frozen);

    std::vector<Parameter> parameters_;
    std::vector<Child> children_;
    bool training_ = true;
};

}  // namespace gliner2::layers
