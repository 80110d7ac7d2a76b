// Writes bench/corpus/: a mixed, self-written corpus for the token-count benchmark (API JSON, CI
// logs with ANSI codes, source code, markdown, prose in Latin, Cyrillic and CJK scripts, emoji).
// Deterministic: the same script always writes the same bytes. Run: node bench/make-corpus.cjs
const fs = require("fs");
const path = require("path");

const OUT = path.join(__dirname, "corpus");
const TARGET = 160 * 1024; // bytes per file, roughly

let state = 0x2545f491n;
function random(bound) {
  state = (state * 6364136223846793005n + 1442695040888963407n) & 0xffffffffffffffffn;
  return Number((state >> 33n) % BigInt(bound));
}
const pick = (list) => list[random(list.length)];
function fill(make) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < TARGET; i++) {
    const part = make(i);
    parts.push(part);
    size += Buffer.byteLength(part);
  }
  return parts.join("");
}

const en = ("the a of to and in that is for it with as was on be by this are from at or an have " +
  "which not but all they can were there been has more one their will would about what when " +
  "server request token budget issue merge review branch commit build release config cache " +
  "pipeline response agent provider project context message window field value error retry " +
  "quickly carefully rarely usually simply clearly meanwhile however therefore although").split(" ");
const de = "und der die das nicht mit für über Straße größer Übung schön müssen Größe prüfen Anfrage Antwort".split(" ");
const fr = "le la les des une est été très déjà où ça naïve café élève forêt réponse requête".split(" ");
const ru = ("и в не на я что с он как это по но они к у его за из от же мы так вы было " +
  "сервер запрос ответ ошибка задача проект сборка выпуск ветка проверка настройка кэш " +
  "быстро медленно всегда никогда сегодня завтра хорошо плохо съешь ещё этих мягких булок").split(" ");
const zh = ("我们 你们 他们 服务器 请求 响应 错误 任务 项目 构建 发布 分支 检查 配置 缓存 " +
  "今天 明天 已经 正在 可以 需要 因为 所以 但是 如果 非常 一个 这个 那个 没有 问题").split(" ");
const ja = ("サーバー リクエスト レスポンス エラー タスク プロジェクト ビルド リリース " +
  "です ます した して いる ある ない から まで ので けど 今日 明日 確認 設定").split(" ");
const ko = "서버 요청 응답 오류 작업 프로젝트 빌드 배포 확인 설정 오늘 내일 있습니다 없습니다".split(" ");
const emoji = ["😀", "😂", "🙂", "🎉", "🚀", "✅", "❌", "⚠️", "🔥", "👍", "👍🏽", "👎🏿", "🙏",
  "❤️", "💡", "📦", "🐛", "🇩🇪", "🇯🇵", "🇧🇷", "👨‍👩‍👧‍👦", "🧑‍💻", "🏳️‍🌈", "🤖", "☕"];

function sentence(words, separator, end) {
  const n = 4 + random(14);
  const out = [];
  for (let i = 0; i < n; i++) out.push(pick(words));
  let s = out.join(separator);
  return s.charAt(0).toUpperCase() + s.slice(1) + end;
}

function latin() {
  return fill((i) => {
    const words = i % 5 === 3 ? de : i % 5 === 4 ? fr : en;
    let p = "";
    for (let k = 0; k < 3 + random(4); k++) p += sentence(words, " ", pick([". ", ", ", "? ", "! "]));
    return p.trim() + (i % 4 === 3 ? "\n\n" : "\n");
  });
}

function cyrillic() {
  return fill((i) => {
    let p = "";
    for (let k = 0; k < 3 + random(4); k++) p += sentence(ru, " ", pick([". ", "? ", "! ", "; "]));
    return p.trim() + "\n";
  });
}

function cjk() {
  return fill((i) => {
    if (i % 3 === 0) return sentence(zh, "", pick(["。", "，", "！", "？"])) + (i % 6 === 0 ? "\n" : "");
    if (i % 3 === 1) return sentence(ja, "", pick(["。", "、", "！"])) + "\n";
    return sentence(ko, " ", ". ") + "\n";
  });
}

function chat() {
  return fill((i) => {
    const who = pick(["ana", "bo", "chen", "dmitri", "eva", "farid"]);
    const text = sentence(pick([en, ru, zh, ja]), pick([" ", ""]), "");
    const marks = Array.from({ length: 1 + random(4) }, () => pick(emoji)).join(pick(["", " "]));
    return `[${10 + random(12)}:${String(random(60)).padStart(2, "0")}] <${who}> ${text} ${marks}\n`;
  });
}

function api() {
  const items = [];
  let size = 0;
  for (let i = 0; size < TARGET; i++) {
    const key = `${pick(["CORE", "API", "WEB", "OPS"])}-${1000 + random(9000)}`;
    const item = {
      key,
      title: sentence(pick([en, en, ru, zh]), " ", ""),
      description: i % 3 ? sentence(en, " ", ".") + "\n\n" + sentence(en, " ", ".") : null,
      state: pick(["open", "in_progress", "closed"]),
      priority: pick(["High", "Medium", "Low", null]),
      labels: Array.from({ length: random(4) }, () => pick(["bug", "backend", "ui", "p1", "tech-debt"])),
      author: { id: 100 + random(900), username: pick(["ana", "bo", "chen", "dmitri"]), name: "Dev " + random(100) },
      url: `https://tracker.example.com/browse/${key}`,
      created_at: `2026-${String(1 + random(12)).padStart(2, "0")}-${String(1 + random(28)).padStart(2, "0")}T${String(random(24)).padStart(2, "0")}:${String(random(60)).padStart(2, "0")}:00Z`,
      attachments_count: random(5),
      estimate: random(3) ? Math.round(random(10000) / 7) / 100 : 0.5,
    };
    items.push(item);
    size += JSON.stringify(item).length;
  }
  // One reply pretty-printed and one compact, as APIs send both.
  const half = Math.floor(items.length / 2);
  return JSON.stringify({ issues: items.slice(0, half), total: half }, null, 2) + "\n" +
    JSON.stringify({ issues: items.slice(half), total: items.length - half }) + "\n";
}

function ci() {
  const esc = "\u001b[";
  return fill((i) => {
    const t = `2026-03-${String(1 + (i % 28)).padStart(2, "0")}T12:${String(i % 60).padStart(2, "0")}:${String(random(60)).padStart(2, "0")}.${String(random(1000)).padStart(3, "0")}Z`;
    switch (random(7)) {
      case 0: return `${t} ${esc}32m✓${esc}0m ${pick(["parses", "encodes", "trims", "renders"])}_${pick(["issue", "diff", "comment"])}_${random(99)} (${random(900)} ms)\n`;
      case 1: return `${t} ${esc}31;1mFAIL${esc}0m src/${pick(["core", "codec", "pipeline"])}/${pick(["json", "toml", "bpe"])}.cpp:${random(900)}:${random(80)}: ${esc}1merror:${esc}0m expected ';' before '}' token\n`;
      case 2: return `${t} [${String(random(100)).padStart(3)}%] Building CXX object src/${pick(["mcp", "cli"])}/CMakeFiles/tavrel_${pick(["mcp", "cli"])}.dir/${pick(["server", "main", "jsonrpc"])}.cpp.o\n`;
      case 3: return `${t} ${esc}33mwarning${esc}0m: unused variable '${pick(["tmp", "result", "i", "buffer"])}' [-Wunused-variable]\n        |     ${esc}35m^~~~~${esc}0m\n`;
      case 4: return `${t} + npm ci --no-audit\n${t} added ${random(900)} packages in ${random(30)}s\n`;
      case 5: return `${t} ${esc}36m==>${esc}0m docker run --rm -v $PWD:/work ghcr.io/example/ci:${random(20)}.${random(9)} make test JOBS=${1 + random(8)}\n`;
      default: return `${t} ${esc}2m${"-".repeat(20 + random(40))}${esc}0m\n`;
    }
  });
}

function source() {
  const names = ["count_tokens", "parse_value", "render_table", "merge_pairs", "load_config", "retry_request"];
  const types = ["std::string", "std::uint64_t", "bool", "std::vector<int>", "Result<Issue>"];
  return fill((i) => {
    const name = pick(names) + "_" + i;
    switch (i % 3) {
      case 0:
        return `// ${sentence(en, " ", ".")}\n${pick(types)} ${name}(const ${pick(types)}& input, std::size_t limit) {\n` +
          `    if (input.empty() || limit == 0)\n        return {};\n    for (std::size_t i = 0; i < limit; ++i) {\n` +
          `        auto value = lookup(input, i * ${random(64)} + 0x${random(4096).toString(16)});\n        if (!value)\n            continue;\n` +
          `        total += *value >> ${random(16)};\n    }\n    return total;\n}\n\n`;
      case 1:
        return `def ${name}(items, *, budget=${random(100000)}):\n    """${sentence(en, " ", ".")}"""\n` +
          `    result = [x for x in items if x.get("${pick(["key", "state", "title"])}") != None]\n` +
          `    return {"count": len(result), "ratio": ${random(100)}.${random(100)}, "ok": True}\n\n\n`;
      default:
        return `export async function ${name.replace(/_(.)/g, (_, c) => c.toUpperCase())}(req, res) {\n` +
          `  const { data } = await fetch(\`\${BASE_URL}/api/v${1 + random(3)}/items?page=\${page}&per_page=${random(100)}\`);\n` +
          `  if (!data?.items?.length) throw new Error("${sentence(en, " ", "")}");\n  return res.status(200).json(data);\n}\n\n`;
    }
  });
}

function markdown() {
  return fill((i) => {
    switch (i % 4) {
      case 0: return `## ${sentence(en, " ", "")}\n\n${sentence(en, " ", ".")} ${sentence(en, " ", ".")} See [the guide](https://docs.example.com/${pick(names())}).\n\n`;
      case 1: return `| Key | State | Owner | Points |\n|-----|-------|-------|-------:|\n` +
        Array.from({ length: 3 + random(4) }, () => `| ${pick(["CORE", "WEB"])}-${random(999)} | ${pick(["open", "closed"])} | @${pick(["ana", "bo"])} | ${random(13)} |\n`).join("") + "\n";
      case 2: return `- [${pick([" ", "x"])}] ${sentence(en, " ", "")}\n- **${pick(en)}**: \`${pick(["make test", "npm ci", "cmake --build build"])}\`\n  1. ${sentence(en, " ", ".")}\n\n`;
      default: return "```bash\n$ tavrel " + pick(["mcp", "issues list --state open", "config show"]) + "\n```\n\n> " + sentence(en, " ", ".") + "\n\n";
    }
  });
}
function names() { return ["install", "configure", "budgets", "providers", "telemetry"]; }

const files = {
  "api.json": api(),
  "ci.log": ci(),
  "source.txt": source(),
  "docs.md": markdown(),
  "prose-latin.txt": latin(),
  "prose-cyrillic.txt": cyrillic(),
  "prose-cjk.txt": cjk(),
  "chat-emoji.txt": chat(),
};
fs.mkdirSync(OUT, { recursive: true });
for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(OUT, name), text);
fs.writeFileSync(path.join(OUT, "LICENSE"),
  "The files in this folder are self-written test data, generated by bench/make-corpus.cjs from\n" +
  "word lists and templates written for it. They are dedicated to the public domain (CC0 1.0).\n");
