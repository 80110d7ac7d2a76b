// Sets or unsets environment variables for one test and puts the old values back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/unicode.hpp"
#endif

namespace tavrel::testing {

class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            restore(it->first, it->second);
    }

    // Raw bytes: the value need not be UTF-8.
    ScopedEnv& set(const std::string& name, const std::string& value) {
        save(name);
        put(name, value);
        return *this;
    }
    ScopedEnv& unset(const std::string& name) {
        save(name);
        remove(name);
        return *this;
    }

  private:
#ifdef _WIN32
    // Windows keeps the environment in UTF-16, where an empty value is a value. Bytes that are no
    // UTF-8 become lone surrogates, one a byte, which is what a value that is no Unicode is there.
    using Saved = std::optional<std::wstring>;
    static std::wstring wide(const std::string& text) {
        if (platform::is_valid_utf8(text)) {
            const std::u16string units = platform::utf8_to_utf16(text);
            return std::wstring(units.begin(), units.end());
        }
        std::wstring out;
        for (unsigned char byte : text)
            out += static_cast<wchar_t>(byte < 0x80 ? byte : 0xDC00 | byte);
        return out;
    }
    static void put(const std::string& name, const std::string& value) {
        SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
    }
    static void remove(const std::string& name) {
        SetEnvironmentVariableW(wide(name).c_str(), nullptr);
    }
    static void restore(const std::string& name, const Saved& old) {
        SetEnvironmentVariableW(wide(name).c_str(), old ? old->c_str() : nullptr);
    }
    void save(const std::string& name) {
        const std::wstring wide_name = wide(name);
        const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
        if (size == 0) {
            m_saved.emplace_back(name, std::nullopt);
            return;
        }
        std::wstring value(size, L'\0');
        value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
        m_saved.emplace_back(name, std::move(value));
    }
#else
    using Saved = std::optional<std::string>;
    static void put(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    static void remove(const std::string& name) {
        ::unsetenv(name.c_str());
    }
    static void restore(const std::string& name, const Saved& old) {
        if (old)
            put(name, *old);
        else
            remove(name);
    }
    void save(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? Saved(old) : std::nullopt);
    }
#endif

    std::vector<std::pair<std::string, Saved>> m_saved;
};

} // namespace tavrel::testing
