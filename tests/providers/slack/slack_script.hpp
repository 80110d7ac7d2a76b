// A stub Slack that answers each Web API method from a table, for the operations' tests.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "slack_stub.hpp"

namespace tavrel::providers::slack::test {

// Methods without an entry answer {"ok":false,"error":"unknown_method"}.
class SlackScript {
  public:
    using Handler = std::function<CannedReply(const SeenRequest&)>;

    SlackScript& on(std::string method, Handler handler) {
        std::lock_guard lock(m_mutex);
        m_handlers[std::move(method)] = std::move(handler);
        return *this;
    }
    SlackScript& on(std::string method, std::string body) {
        return on(std::move(method),
                  [body = std::move(body)](const SeenRequest&) { return slack_reply(body); });
    }
    [[nodiscard]] LoopbackServer::Answer answer() {
        return [this](const SeenRequest& request) {
            Handler handler;
            {
                std::lock_guard lock(m_mutex);
                auto found = m_handlers.find(method_of(request));
                if (found == m_handlers.end())
                    return slack_reply(R"({"ok":false,"error":"unknown_method"})");
                handler = found->second;
            }
            return handler(request);
        };
    }

  private:
    std::mutex m_mutex;
    std::map<std::string, Handler> m_handlers;
};

// The value of one pair of a form body, decoded; none when the name is not there.
inline std::optional<std::string> form_value(const std::string& body, const std::string& name) {
    const auto decode = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out += ' ';
            } else if (text[i] == '%' && i + 2 < text.size()) {
                out +=
                    static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    };
    std::string_view rest = body;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        if (decode(pair.substr(0, eq)) == name)
            return decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// The users.info reply naming whichever user was asked for "info <id>".
inline CannedReply user_asked_for(const SeenRequest& request) {
    const std::string id = form_value(request.body, "user").value_or("?");
    return slack_reply(R"({"ok":true,"user":{"id":")" + id + R"(","name":"info )" + id + R"("}})");
}

} // namespace tavrel::providers::slack::test
