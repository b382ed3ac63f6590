#pragma once

namespace tavaro::pipeline {

class PillPort {
  public:
    virtual ~PillPort() = default;
    virtual void set_ready() = 0;
    virtual void flash_error() = 0;
    virtual void flash_rate_limit() = 0;
};

}  // namespace tavaro::pipeline
