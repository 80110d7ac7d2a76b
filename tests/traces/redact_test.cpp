// Redaction of trace payloads: secret-named members, credential values, vendor tokens and
// authorization credentials, also where they stand inside longer texts.
#include "traces/redact.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/ascii.hpp"
#include "platform/scoped_env.hpp"
#include "support/files.hpp"

namespace tavrel::traces {
namespace redact_test {
namespace {

namespace json = codec::json;

json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

std::string redacted(std::string_view payload, const CredentialValues& credentials = {}) {
    return json::write(redact_value(parse(payload), credentials));
}

std::string text(std::string input, const CredentialValues& credentials = {}) {
    return redact_text(std::move(input), credentials);
}

TEST(SecretKeyName, Table) {
    for (const char* name :
         {"token", "Password", "api_key", "GITHUB_TOKEN", "client_secret", "my_auth",
          "db_passphrase", "set-cookie-token", "Authorization", "COOKIE", "secret", "x_password",
          // Names of the same fields in the other spellings services and people use.
          "x-api-key", "apiKey", "APIKey", "api.key", "X-Api-Key", "auth", "passwd", "pwd",
          "db_pwd", "passphrase", "apikey", "userPassword", "credentials", "aws_credentials",
          "Set-Cookie", "session_cookie"})
        EXPECT_TRUE(secret_key_name(name)) << name;
    for (const char* name : {"cookie_jar", "key", "monkey", "authorization_header", "HOME", "",
                             "keyboard", "author", "oauth_provider", "auth_method", "monkeyBars"})
        EXPECT_FALSE(secret_key_name(name)) << name;
}

TEST(RedactValue, SecretNamedMembersAreReplacedWhole) {
    EXPECT_EQ(redacted(R"({"token":5,"authorization":{"inner":"x"},"Password":null,"list":[1,2],)"
                       R"("nested":{"api_key":[1],"cookie_jar":"keep"}})"),
              R"({"token":"<redacted:secret-field>","authorization":"<redacted:secret-field>",)"
              R"("Password":"<redacted:secret-field>","list":[1,2],)"
              R"("nested":{"api_key":"<redacted:secret-field>","cookie_jar":"keep"}})");
    // Keys are never touched, and neither are numbers, booleans and null.
    EXPECT_EQ(redacted(R"({"ghp_abcdefghijk":1,"n":3.5,"b":true,"z":null,"e":""})"),
              R"({"ghp_abcdefghijk":1,"n":3.5,"b":true,"z":null,"e":""})");
}

TEST(RedactText, WholeTextRules) {
    const CredentialValues credentials{"s3cret-value"};
    EXPECT_EQ(text("s3cret-value", credentials), "<redacted:credential>");
    EXPECT_EQ(text("ghp_123456789"), "<redacted:token-pattern>");
    EXPECT_EQ(text("ghp_12345678"), "ghp_12345678") << "twelve bytes are too short";
    EXPECT_EQ(text("GHP_123456789"), "<redacted:token-pattern>") << "a token in capitals";
    for (const char* token :
         {"github_pat_123456789", "gho_123456789", "ghu_123456789", "ghs_123456789",
          "ghr_123456789", "glpat-123456789", "pk_123456789", "sk_123456789", "sk-123456789",
          "xoxb-123456789", "xoxa-123456789", "xoxp-123456789", "xapp-123456789", "gldt-123456789",
          "glrt-123456789", "xoxs-123456789", "ghp%5F123456789"})
        EXPECT_EQ(text(token), "<redacted:token-pattern>") << token;
    EXPECT_EQ(text("Bearer 123456789"), "<redacted:token-pattern>");
    EXPECT_EQ(text("Bearer 12345678"), "Bearer <redacted:auth>");
    EXPECT_EQ(text("basic 123456789"), "<redacted:token-pattern>");
}

TEST(RedactText, InlineAuthorization) {
    EXPECT_EQ(text("Authorization: BEARER abcdefghij, more words"),
              "Authorization: BEARER <redacted:auth>, more words");
    EXPECT_EQ(text("use Basic abc; then bearer a1b2c3d4e5 here"),
              "use Basic abc; then bearer <redacted:auth> here");
    EXPECT_EQ(text("x bearer abcde then bearer a1b2c3d4e5f6g7h8"),
              "x bearer abcde then bearer <redacted:auth>")
        << "every occurrence of each word is measured";
    EXPECT_EQ(text("use a bearer token: Authorization: Bearer abcdefghijklmnop"),
              "use a bearer token: Authorization: Bearer <redacted:auth>");
    // A sentence that starts with the word is no token whole: its credential alone goes.
    EXPECT_EQ(text("bearer abcde then bearer a1b2c3d4e5f6g7h8"),
              "bearer abcde then bearer <redacted:auth>");
    EXPECT_EQ(text("bearerabcdefghijk"), "bearerabcdefghijk");
    EXPECT_EQ(text("ends with bearer "), "ends with bearer ");
    EXPECT_EQ(text("bearer\xC2\xA0x a1b2c3d4e5"), "bearer\xC2\xA0x a1b2c3d4e5");
    // Whatever white space, or escape of it, stands between the word and the credential; in a
    // header any credential, elsewhere one of a credential's shape.
    const struct {
        const char* input;
        const char* redacted;
    } gaps[] = {
        {"Authorization: Bearer\tabcdefghijk", "Authorization: Bearer\t<redacted:auth>"},
        {"Authorization: Bearer  abcdefghijk", "Authorization: Bearer  <redacted:auth>"},
        {"Authorization: Bearer\xC2\xA0"
         "abcdefghijk",
         "Authorization: Bearer\xC2\xA0<redacted:auth>"},
        {"{\\\"h\\\":\\\"Bearer\\tZx9bcdefghk\\\"}",
         "{\\\"h\\\":\\\"Bearer\\t<redacted:auth>\\\"}"},
        {"h: Bearer\\u0020Zx9bcdefghk", "h: Bearer\\u0020<redacted:auth>"},
        {"q=Bearer%20Zx9bcdefghk&x=1", "q=Bearer%20<redacted:auth>&x=1"},
        {"q=Bearer+Zx9bcdefghk&x=1", "q=Bearer+<redacted:auth>&x=1"},
        {"q=Bearer%0D%0AZx9bcdefghk", "q=Bearer%0D%0A<redacted:auth>"},
    };
    for (const auto& c : gaps)
        EXPECT_EQ(text(c.input), c.redacted) << c.input;
    EXPECT_EQ(text("tab bearer abcdef9h\tafter"), "tab bearer <redacted:auth>\tafter");
}

TEST(RedactText, SecretsInsideLongerTexts) {
    const CredentialValues credentials{"s3cret-value-42", "short"};
    EXPECT_EQ(text("clone https://x:s3cret-value-42@host/repo", credentials),
              "clone https://x:<redacted:credential>@host/repo");
    EXPECT_EQ(text("twice s3cret-value-42 and s3cret-value-42", credentials),
              "twice <redacted:credential> and <redacted:credential>");
    EXPECT_EQ(text(R"({\"url\":\"https://x.test/?k=s3cret\/value\"})", {"s3cret/value"}),
              R"({\"url\":\"https://x.test/?k=<redacted:credential>\"})")
        << "a writer that escapes every solidus";
    EXPECT_EQ(text("a short word", credentials), "a short word")
        << "values under eight bytes are masked only as whole texts";
    EXPECT_EQ(text("PRIVATE-TOKEN: glpat-abcdefghijklmnopqrst"),
              "PRIVATE-TOKEN: <redacted:token-pattern>");
    EXPECT_EQ(text("token ghp_abcdefghijklmnop, then xoxb-1234-5678-abcdef."),
              "token <redacted:token-pattern>, then <redacted:token-pattern>.");
    EXPECT_EQ(text("https://ghp_abcdefghijkl@github.com/x"),
              "https://<redacted:token-pattern>@github.com/x");
    // Inside a word a prefix is no token, and a short tail is none either.
    EXPECT_EQ(text("a task-management board"), "a task-management board");
    EXPECT_EQ(text("see ghp_short here"), "see ghp_short here");
}

// A percent-escape or a word joiner before a vendor prefix ends the word before it; a letter or
// a digit of the word itself does not.
TEST(RedactText, TokensAfterEscapesAndWordJoiners) {
    const struct {
        const char* input;
        const char* redacted;
    } cases[] = {
        {"https://x.test/search?q=token%20ghp_abcdefghijklmnop&page=2",
         "https://x.test/search?q=token%20<redacted:token-pattern>&page=2"},
        {"https://x.test/search?q=Bearer%20ghp_abcdefghijklmnop&page=2",
         "https://x.test/search?q=Bearer%20<redacted:auth>&page=2"},
        {"?t=%3Dxoxb-1234567890ab%26x", "?t=%3D<redacted:token-pattern>%26x"},
        {"user_ghp_abcdefghijklmnop", "user_<redacted:token-pattern>"},
        {"deploy-glpat-abcdefghijklmn", "deploy-<redacted:token-pattern>"},
        {"KEY=sk_live_abcdefghijkl", "KEY=<redacted:token-pattern>"},
        {"a disk_usage_statistics table", "a disk_usage_statistics table"},
        {"userghp_abcdefghijklmnop", "userghp_abcdefghijklmnop"},
        {"7ghp_abcdefghijklmnop", "7ghp_abcdefghijklmnop"},
        {"%zzghp_abcdefghijklmnop", "%zzghp_abcdefghijklmnop"},
        // JSON text held in a string: an escape ends the word before the token.
        {"{\\\"a\\\":1}\\nghp_abcdefghijklmnop", "{\\\"a\\\":1}\\n<redacted:token-pattern>"},
        {"x\\u0020ghp_abcdefghijklmnop y", "x\\u0020<redacted:token-pattern> y"},
        {"t=ghp%5Fabcdefghijklmnop&n=1", "t=<redacted:token-pattern>&n=1"},
        {"t=ghp%5fabcdefghijklmnop", "t=<redacted:token-pattern>"},
        {"key GHP_ABCDEFGHIJKLMNOP", "key <redacted:token-pattern>"},
        {"deploy gldt-abcdefghijklmn", "deploy <redacted:token-pattern>"},
        {"slack xoxs-1234-5678-abcdef", "slack <redacted:token-pattern>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(c.input), c.redacted) << c.input;
}

// A value under a secret name inside a text is masked as a member's value is: JSON text held in
// the string, with its quotes as they are or escaped, a header line, a query, an assignment. A
// count, a label, a scheme word before its credential, and names that are no secret's stay.
TEST(RedactText, ValuesUnderSecretNamesInsideTexts) {
    const struct {
        const char* input;
        const char* redacted;
    } cases[] = {
        {R"({"apiKey":"Kq81-x"})", R"({"apiKey":"<redacted:secret-field>"})"},
        {R"({\"x-api-key\": \"Kq81 x\"})", R"({\"x-api-key\": \"<redacted:secret-field>\"})"},
        {R"({'passwd': 'it\'s mine', 'user': 'me'})",
         R"({'passwd': '<redacted:secret-field>', 'user': 'me'})"},
        {"curl -H 'X-Api-Key: Kq81x' https://x.test",
         "curl -H 'X-Api-Key: <redacted:secret-field>' https://x.test"},
        {"https://x.test/cb?access_token=Kq81x&state=1",
         "https://x.test/cb?access_token=<redacted:secret-field>&state=1"},
        {"GITLAB_TOKEN=Kq81x make deploy", "GITLAB_TOKEN=<redacted:secret-field> make deploy"},
        {"pwd: hunter2\nuser: me", "pwd: <redacted:secret-field>\nuser: me"},
        {"[jira]\ntoken = \"Kq81x\"\n", "[jira]\ntoken = \"<redacted:secret-field>\"\n"},
        {"Authorization: token 0123456789abcdef\r\nAccept: */*",
         "Authorization: <redacted:secret-field>\r\nAccept: */*"},
        {"Authorization: Basic abcdefghij", "Authorization: Basic <redacted:auth>"},
        {"Authorization: Op4queSecretValue, Accept: */*",
         "Authorization: <redacted:secret-field>, Accept: */*"},
        {"Authorization: Bearer abcdefghijk", "Authorization: Bearer <redacted:auth>"},
        {"PRIVATE-TOKEN: glpat-abcdefghijklmnop", "PRIVATE-TOKEN: <redacted:token-pattern>"},
        {"use a bearer token: Authorization: Bearer abcdefghijklmnop",
         "use a bearer token: Authorization: Bearer <redacted:auth>"},
        {"input tokens: 1200, max_tokens=4096", "input tokens: 1200, max_tokens=4096"},
        {"cookie_jar=full, author: me, key: k1", "cookie_jar=full, author: me, key: k1"},
        {"the token budget is spent", "the token budget is spent"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(c.input), c.redacted) << c.input;
}

// A name and its value given as two members (headers, form fields, environment lists): the value
// of a secret name is masked whole, whatever it holds, and the value of any other name is walked.
TEST(RedactValue, ValuesOfSecretNamesGivenAsNameAndValue) {
    EXPECT_EQ(redacted(R"({"headers":[{"name":"X-Api-Key","value":"Kq81x"},)"
                       R"({"name":"Accept","value":"a/b"}],)"
                       R"("env":[{"Key":"GITHUB_TOKEN","Value":{"from":"x"}}],)"
                       R"("field":{"name":"note","value":"see ghp_abcdefghijklmnop"}})"),
              R"({"headers":[{"name":"X-Api-Key","value":"<redacted:secret-field>"},)"
              R"({"name":"Accept","value":"a/b"}],)"
              R"("env":[{"Key":"GITHUB_TOKEN","Value":"<redacted:secret-field>"}],)"
              R"("field":{"name":"note","value":"see <redacted:token-pattern>"}})");
}

// Wherever a token stands in a text, and however it is spelled there, the redacted text holds
// no part of it; a secret without a vendor prefix, known only as a credential value (as one kept in
// the keychain is), goes too, even inside a word.
TEST(RedactText, ATokenPlacedAnywhereNeverSurvives) {
    std::mt19937 random(20261216);
    const auto pick = [&](const auto& items) -> const auto& {
        return items[std::uniform_int_distribution<std::size_t>(0, std::size(items) - 1)(random)];
    };
    const std::string tail = "Ab3dEf6hIj9kLm2nOp5qRs8tUv";
    const std::vector<std::string> prefixes = {
        "ghp_",  "GHP_",  "ghp%5F", "ghp%5f", "github_pat_", "glpat-",  "gldt-",     "glpat%2D",
        "xoxb-", "xoxs-", "sk-",    "XOXP-",  "ATATT3x",     "ATCTT3x", "\\u0067hp_"};
    const std::vector<std::string> before = {
        " ",         "\n",      "\\n",      "\\u0020",  "%20",
        "=",         "\"",      "\\\"",     "(",        ": ",
        "\t",        "Bearer ", "Bearer\t", "Bearer  ", "Authorization: Bearer\xC2\xA0",
        "bearer\\t", "Bearer+", "Bearer%0A"};
    const std::vector<std::string> after = {"", " ", ".", "\"", "\\\"", "&x=1", "\\n", ",", ";"};
    const std::vector<std::string> filler = {"word", " ",      "é",        "日本", "42", "-",  "_",
                                             "x",    "Bearer", "bearer x", "ghp",  "%",  "\\", "{"};
    const std::string secret = "Zq9+plain/secret=value";
    const CredentialValues credentials{secret};
    // Each spelling, and the part of it that must not survive: the whole of it, or, in base64,
    // what stands for the secret's own bytes.
    const std::vector<std::pair<std::string, std::string>> secret_spellings = {
        {secret, secret},
        {"Zq9%2Bplain%2Fsecret%3Dvalue", "Zq9%2Bplain%2Fsecret%3Dvalue"},
        {"Zq9%2bplain%2fsecret%3dvalue", "Zq9%2bplain%2fsecret%3dvalue"},
        {"Zq9%252Bplain%252Fsecret%253Dvalue", "plain%252Fsecret"},
        {"WnE5K3BsYWluL3NlY3JldD12YWx1ZQ==", "K3BsYWluL3NlY3JldD12"},
        {"WnE5K3BsYWluL3NlY3JldD12YWx1ZQ", "K3BsYWluL3NlY3JldD12"},
        {"Basic Y2k6WnE5K3BsYWluL3NlY3JldD12YWx1ZQ==", "K3BsYWluL3NlY3JldD12"},
    };
    const std::string opaque = "Op4queSecretW1thoutPrefix";
    const std::vector<std::string> named_before = {
        "api_key=",      "apiKey: ",        "\"x-api-key\":\"", "\\\"passwd\\\":\\\"",
        "'pwd': '",      "auth=",           "?access_token=",   "PRIVATE-TOKEN: ",
        "password = \"", "Authorization: ", "Bearer ",          "bearer\\u00a0",
        "Bearer%20",     "Basic\t"};
    for (int round = 0; round < 3000; ++round) {
        std::string head;
        std::string end;
        for (int i = std::uniform_int_distribution<int>(0, 6)(random); i > 0; --i)
            head += pick(filler);
        for (int i = std::uniform_int_distribution<int>(0, 6)(random); i > 0; --i)
            end += pick(filler);
        const std::string token = pick(prefixes) + tail;
        const std::string input = head + pick(before) + token + pick(after) + end;
        const std::string output = text(input, credentials);
        EXPECT_EQ(output.find(tail), std::string::npos) << input << "\n" << output;

        const auto& [spelling, witness] = pick(secret_spellings);
        const std::string hidden = head + spelling + end;
        const std::string masked = text(hidden, credentials);
        EXPECT_EQ(masked.find(witness), std::string::npos) << hidden << "\n" << masked;

        // A secret of no known form and no store, told only by the name it stands under or the
        // scheme word before it.
        const std::string named = head + " " + pick(named_before) + opaque + pick(after) + end;
        const std::string unnamed = text(named);
        EXPECT_EQ(unnamed.find(opaque), std::string::npos) << named << "\n" << unnamed;
    }
}

// What hides behind escapes meets the same rules: a URL's password, a query's token and JSON
// text, percent-encoded or escaped once more, a prefix encoded twice; a credential value in
// base64; a scheme word's credential that a colon follows. And ordinary words that look like
// the start of a secret come through as they were written.
TEST(RedactText, SecretsBehindEscapesAndOrdinaryTextBothWays) {
    const CredentialValues credentials{"s3cret-Value-42xyz"};
    const std::pair<std::string, std::string> secrets[] = {
        {"request failed (Bearer abcdef0123456789xyz: invalid token)",
         "request failed (Bearer <redacted:auth>: invalid token)"},
        {"next=https%3A%2F%2Fdeploy%3AS3cr3t%40gitlab.example.com%2Fgroup",
         "next=https%3A%2F%2Fdeploy%3A<redacted:credential>%40gitlab.example.com%2Fgroup"},
        {"cb?access_token%3DKq81xYz%26state%3D1",
         "cb?access_token%3D<redacted:secret-field>%26state%3D1"},
        {"q=%7B%22apiKey%22%3A%22Kq81-x%22%7D",
         "q=%7B%22apiKey%22%3A%22<redacted:secret-field>%22%7D"},
        {R"({\\\"apiKey\\\":\\\"Kq81-x\\\"})",
         R"({\\\"apiKey\\\":\\\"<redacted:secret-field>\\\"})"},
        {"ghp%255FAb3dEf6hIj9kLm2nOp5q", "<redacted:token-pattern>"},
        {"t=ghp%255FAb3dEf6hIj9kLm2nOp5q&n=1", "t=<redacted:token-pattern>&n=1"},
        {"env czNjcmV0LVZhbHVlLTQyeHl6 set", "env <redacted:credential> set"},
        {"sk-proj-Ab3dEf6hIj9kLm2n", "<redacted:token-pattern>"},
        {"runner ghs_Ab3dEf6hIj9kLm2nOp5qRs8t", "runner <redacted:token-pattern>"},
        {"pwd: hunter\nuser: me", "pwd: <redacted:secret-field>\nuser: me"},
        {"password: hunter2 was rejected", "password: <redacted:secret-field> was rejected"},
        {"the Authorization: Basic dXNlcjpwYXNz header",
         "the Authorization: Basic <redacted:auth> header"},
    };
    for (const auto& [input, expected] : secrets)
        EXPECT_EQ(text(input, credentials), expected) << input;
    const char* ordinary[] = {
        "Basic configuration is described below",
        "bearer of bad news",
        "Bearer authentication is required for every call",
        "use Basic authentication, or bearer tokens",
        "sk-learn-toolkit",
        "pip install sk-learn-toolkit first",
        "ghs_workflow_runner_cache",
        "clear the ghs_workflow_runner_cache key",
        "the password: field must not be empty",
        "the Authorization: header must carry a scheme",
        "token: the budget is spent",
        "next=https%3A%2F%2Fgitlab.example.com%2Fgroup%3Fpage%3D2",
        "C:\\new\\table of 100%25 of the tokens",
        "{\\\"note\\\":\\\"the password: field must not be empty\\\"}",
    };
    for (const char* input : ordinary)
        EXPECT_EQ(text(input, credentials), input);

    // Generated both ways: sentences of those words and phrases come through whole, in JSON
    // text, percent-encoded or neither; the same with a secret spliced in never show it.
    std::mt19937 random(53);
    const auto pick = [&](const auto& items) -> const auto& {
        return items[std::uniform_int_distribution<std::size_t>(0, std::size(items) - 1)(random)];
    };
    const std::vector<std::string> phrases = {"Basic configuration is described below",
                                              "bearer of bad news",
                                              "sk-learn-toolkit",
                                              "ghs_workflow_runner_cache",
                                              "the password: field must not be empty",
                                              "the token budget",
                                              "see https://gitlab.example.com/group/repo",
                                              "a bearer bond",
                                              "Basic",
                                              "Bearer",
                                              "input tokens: 1200",
                                              "author: me",
                                              "100%25 done",
                                              "naïve café",
                                              "日本語"};
    const std::vector<std::string> joins = {" ", ", ", "\n", ". ", "; "};
    const auto percent = [](const std::string& in) {
        std::string out;
        for (const char c : in) {
            if (codec::ascii::is_letter(c) || codec::ascii::is_digit(c) || c == '-' || c == '_') {
                out += c;
            } else {
                constexpr char k_hex[] = "0123456789ABCDEF";
                out += '%';
                out += k_hex[static_cast<unsigned char>(c) >> 4];
                out += k_hex[static_cast<unsigned char>(c) & 0x0F];
            }
        }
        return out;
    };
    const auto escaped = [](const std::string& in) {
        const std::string written = json::write(json::Value(in));
        return written.substr(1, written.size() - 2);
    };
    const std::string opaque = "Op4queSecretW1thoutPrefix";
    const std::vector<std::string> holders = {"https://deploy:" + opaque + "@gitlab.example.com/x",
                                              "{\"apiKey\":\"" + opaque + "\"}",
                                              "?access_token=" + opaque + "&page=2",
                                              "Authorization: Bearer " + opaque,
                                              "failed (Bearer " + opaque + ": invalid token)",
                                              "X-Api-Key: " + opaque};
    for (int round = 0; round < 2000; ++round) {
        std::string sentence = pick(phrases);
        for (int i = std::uniform_int_distribution<int>(0, 4)(random); i > 0; --i)
            sentence += pick(joins) + pick(phrases);
        std::string secret = pick(holders);
        const int layers = std::uniform_int_distribution<int>(0, 2)(random);
        for (int layer = 0; layer < layers; ++layer) {
            const bool in_url = random() % 2 == 0;
            sentence = in_url ? percent(sentence) : escaped(sentence);
            secret = in_url ? percent(secret) : escaped(secret);
        }
        EXPECT_EQ(text(sentence), sentence);
        const std::string with_secret = sentence + pick(joins) + secret + pick(joins) + sentence;
        const std::string masked = text(with_secret);
        EXPECT_EQ(masked.find(opaque), std::string::npos) << with_secret << "\n" << masked;
        EXPECT_EQ(masked.substr(0, sentence.size()), sentence) << with_secret << "\n" << masked;
    }
}

// Trace lines in and out: a token is its prefix, its length and its alphabet, letters only
// included; a value a colon follows is still the value; and what only looks like the start of a
// secret (a scheme word before a path, an identifier after a token's prefix, a shell's folder)
// comes through as written.
TEST(RedactText, TraceLinesInAndOut) {
    const std::pair<std::string, std::string> lines[] = {
        {"push glpat-AbCdEfGhIj-KlMnOpQr done", "push <redacted:token-pattern> done"},
        {"glpat-abcdef_ghijkl-mnopqr", "<redacted:token-pattern>"},
        {"slack xoxb-AbCdEfGhIjKl-MnOpQrSt", "slack <redacted:token-pattern>"},
        {"ghp_AbCdEfGhIjKlMnOpQrStUvWxYzAbCdEfGh", "<redacted:token-pattern>"},
        {"key sk-proj-AbCdEfGh_IjKlMnOp-QrSt", "key <redacted:token-pattern>"},
        {"key sk-ant-api-AbCdEfGhIjKl", "key <redacted:token-pattern>"},
        {"password=xpeOBHHba2mm720HBtav: next", "password=<redacted:secret-field>: next"},
        {"X-Api-Key: V: bad", "X-Api-Key: <redacted:secret-field>: bad"},
        {"a bearer token: Authorization: Bearer Zx9bcdefghk",
         "a bearer token: Authorization: Bearer <redacted:auth>"},
        {"use Basic dXNlcjpwYXNz here", "use Basic <redacted:auth> here"},
        {"Add basic src/http/client.cpp tests", "Add basic src/http/client.cpp tests"},
        {"a bearer /usr/local/bin/tool path", "a bearer /usr/local/bin/tool path"},
        {"ghs_workflow_runner_cache-v1.2.3", "ghs_workflow_runner_cache-v1.2.3"},
        {"clear ghs_configuration_cache now", "clear ghs_configuration_cache now"},
        {"pwd: /home/u/src", "pwd: /home/u/src"},
        {"PWD=~/projects/tavrel", "PWD=~/projects/tavrel"},
        {"pwd: /tmp/Xq9-p4ss", "pwd: <redacted:secret-field>"},
    };
    for (const auto& [input, expected] : lines)
        EXPECT_EQ(text(input), expected) << input;

    // Tokens drawn from GitLab's alphabet with no digit in them, the ones a digit-seeking rule
    // kept.
    std::mt19937 random(61);
    constexpr std::string_view k_letters_and_joiners =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
    for (int round = 0; round < 2000; ++round) {
        std::string tail;
        for (int i = 0; i < 20; ++i)
            tail += k_letters_and_joiners[std::uniform_int_distribution<std::size_t>(
                0, k_letters_and_joiners.size() - 1)(random)];
        const std::string line = "token glpat-" + tail + " sent";
        EXPECT_EQ(text(line), "token <redacted:token-pattern> sent") << line;
    }
}

// Secrets of forms no other rule knows: Atlassian's tokens, a Basic value without its scheme
// word, a vendor prefix spelled with a JSON escape, a URL's password, a private key's body.
TEST(RedactText, CredentialsOfTheirOwnForms) {
    // base64("me@acme.example:ATATT-not-prefixed-api-token")
    const std::string basic = "bWVAYWNtZS5leGFtcGxlOkFUQVRULW5vdC1wcmVmaXhlZC1hcGktdG9rZW4=";
    const std::pair<std::string, std::string> cases[] = {
        {"jira ATATT3xFfGF0aBcDeFgHiJkL=12AB34CD done", "jira <redacted:token-pattern> done"},
        {"cloud atctt3xFfGF0aBcDeFgHiJkL", "cloud <redacted:token-pattern>"},
        {"auth " + basic + " sent", "auth <redacted:auth> sent"},
        {basic, "<redacted:auth>"},
        {R"({\"t\":\"\u0067hp_abcdefghijklmnop\"})", R"({\"t\":\"<redacted:token-pattern>\"})"},
        {"clone https://deploy:Hx9pQ2vL7sKw@gitlab.example.com/group/repo.git",
         "clone https://deploy:<redacted:credential>@gitlab.example.com/group/repo.git"},
        {"key -----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAA\n"
         "-----END OPENSSH PRIVATE KEY----- ok",
         "key -----BEGIN OPENSSH PRIVATE KEY-----<redacted:credential>-----END OPENSSH PRIVATE "
         "KEY----- ok"},
        // What is none of them stays.
        {"see https://gitlab.example.com:8443/group/repo",
         "see https://gitlab.example.com:8443/group/repo"},
        {"mail me@acme.example: the ATATT3 form", "mail me@acme.example: the ATATT3 form"},
        {"-----BEGIN PUBLIC KEY-----\nMIIBIjAN\n-----END PUBLIC KEY-----",
         "-----BEGIN PUBLIC KEY-----\nMIIBIjAN\n-----END PUBLIC KEY-----"},
        {"aGVsbG8gd29ybGQgaGVsbG8gd29ybGQ=", "aGVsbG8gd29ybGQgaGVsbG8gd29ybGQ="},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(text(input), expected) << input;
}

TEST(CredentialValues, FromTheEnvironment) {
    tavrel::testing::ScopedEnv env;
    env.set("MY_SERVICE_TOKEN", "value-one");
    env.set("OTHER_SECRET", "value-one");
    env.set("EMPTY_PASSWORD", "");
    env.set("PLAIN_SETTING", "plain-value");
    env.set("PWD", "/home/someone/project");
    // What an upstream server's token_key "gw.bearer" reads; no configuration says so here.
    env.set("TAVREL_GW_BEARER", "gw-bearer-value-1");
    env.set("TAVREL_GW_URL", "https://gw.example/mcp");
    env.set("TAVREL_NO_CONFIG", "1");
    const CredentialValues values = credential_values_from_env();
    EXPECT_TRUE(values.contains("gw-bearer-value-1"));
    EXPECT_FALSE(values.contains("https://gw.example/mcp"));
    EXPECT_FALSE(values.contains("1"));
    EXPECT_TRUE(values.contains("value-one"));
    EXPECT_FALSE(values.contains("/home/someone/project")) << "the working folder is no secret";
    EXPECT_FALSE(values.contains(""));
    EXPECT_FALSE(values.contains("plain-value"));
}

TEST(RedactionSwitch, OffOnlyForTheFourWords) {
    tavrel::testing::ScopedEnv env;
    env.unset("TAVREL_TRACE_REDACTION");
    EXPECT_TRUE(redaction_enabled());
    for (const char* off : {"OFF", "False", "no", "0"}) {
        env.set("TAVREL_TRACE_REDACTION", off);
        EXPECT_FALSE(redaction_enabled()) << off;
    }
    for (const char* on : {"off ", "disabled", "1", ""}) {
        env.set("TAVREL_TRACE_REDACTION", on);
        EXPECT_TRUE(redaction_enabled()) << on;
    }
}

} // namespace
} // namespace redact_test
} // namespace tavrel::traces
