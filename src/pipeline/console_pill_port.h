#pragma once

#include "pipeline/pill_port.h"

namespace tavaro::pipeline {

// Stands in for the pill where there is none (headless use, tools): each
// request becomes a line on the debug console.
class ConsolePillPort final : public PillPort {
  public:
    void set_ready() override;
    void flash_error() override;
    void flash_rate_limit() override;
};

}  // namespace tavaro::pipeline
