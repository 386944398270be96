// The root of the engine's components.
#pragma once

#include <string>

#include "platform/Classes.h"

class TAbBaseComponent : public TComponent {
public:
    explicit TAbBaseComponent(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

    // The version of the component set; writing it changes nothing.
    std::string Version() const { return "5.0"; }
    void SetVersion(const std::string&) {}
};
