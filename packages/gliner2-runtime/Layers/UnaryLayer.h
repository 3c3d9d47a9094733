// UnaryLayer.h: a module whose forward pass takes one array and returns one. Everything a
// Sequential holds is one, so a stack of layers is checked when it is built, not when it runs.
#pragma once

#include <Layers/Module.h>

namespace gliner2::layers {

class UnaryLayer : public Module {
public:
    virtual mx::array operator()(const mx::array& input) const = 0;
};

}  // namespace gliner2::layers
