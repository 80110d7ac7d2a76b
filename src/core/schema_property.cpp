// The JSON object of a schema property.
#include "core/schema_property.hpp"

namespace tavrel::core {

codec::json::Object serialize_schema_property(const SchemaProperty& property) {
    return codec::write_record(property);
}

} // namespace tavrel::core
