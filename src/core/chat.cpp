// Reading the chat kind argument.
#include "core/chat.hpp"

namespace tavrel::core {

codec::Decoded<std::optional<ChatType>> read_chat_type(const codec::json::Value& value) {
    return codec::from_json<std::optional<ChatType>>(value);
}

} // namespace tavrel::core
