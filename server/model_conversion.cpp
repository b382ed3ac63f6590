#include "server/model_conversion.h"

namespace tavaro::server {

ModelConverter model_converter(const std::string& /*weights*/) {
    return {};
}

}  // namespace tavaro::server
