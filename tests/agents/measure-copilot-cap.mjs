#!/usr/bin/env node
// Measures the largest tool result Copilot CLI hands its model whole, as the caps table takes it:
// Copilot CLI runs against a loopback stand-in of an Anthropic-format model API and a stand-in MCP
// server whose one tool answers a text of the size asked; the stand-in model calls the tool once
// and reads what Copilot hands it. A bisection over the size finds the cut.
//
//   node tests/agents/measure-copilot-cap.mjs            the cut, and the client name Copilot gives
//   node tests/agents/measure-copilot-cap.mjs 20000      one run, with that size
//
// Runs offline: Copilot is told to use the stand-in as its own model provider (BYOK) and to reach
// nothing else.
import { spawnSync, spawn } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, writeFileSync, readFileSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

const here = dirname(fileURLToPath(import.meta.url));
const copilot = join(here, "node_modules", ".bin", "copilot");

// ---------------------------------------------------------------------------------------------
// The stand-in MCP server (this script with --serve SIZE CLIENT_FILE): one tool, `sized`, whose
// answer is SIZE bytes of short numbered lines, ended by a marker the model's copy is checked by.
function text_of(size) {
  const end = "\nEND-OF-RESULT";
  let out = "";
  for (let i = 0; out.length < size - end.length; ++i) out += `line ${i} of the result\n`;
  return out.slice(0, size - end.length) + end;
}

function serve(size, client_file) {
  const write = (message) => process.stdout.write(JSON.stringify(message) + "\n");
  createInterface({ input: process.stdin }).on("line", (line) => {
    const message = JSON.parse(line);
    if (message.id === undefined) return;
    if (message.method === "initialize") {
      writeFileSync(client_file, JSON.stringify(message.params.clientInfo ?? {}));
      write({
        jsonrpc: "2.0",
        id: message.id,
        result: {
          protocolVersion: message.params.protocolVersion,
          capabilities: { tools: {} },
          serverInfo: { name: "sized", version: "1" },
        },
      });
    } else if (message.method === "tools/list") {
      write({
        jsonrpc: "2.0",
        id: message.id,
        result: {
          tools: [
            {
              name: "sized",
              description: "Answers a text of a fixed size",
              inputSchema: { type: "object", properties: {} },
            },
          ],
        },
      });
    } else if (message.method === "tools/call") {
      write({
        jsonrpc: "2.0",
        id: message.id,
        result: { content: [{ type: "text", text: text_of(size) }] },
      });
    } else {
      write({ jsonrpc: "2.0", id: message.id, result: {} });
    }
  });
}

// ---------------------------------------------------------------------------------------------
// The stand-in model: Anthropic's messages, streamed. A request that offers the tool and carries
// no result yet calls it; any other ends the turn. The results it was handed are kept.
function event(name, data) {
  return `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
}

function tool_results(request) {
  const out = [];
  for (const message of request.messages ?? [])
    for (const block of Array.isArray(message.content) ? message.content : [])
      if (block.type === "tool_result") {
        const content = block.content;
        out.push(
          typeof content === "string"
            ? content
            : (content ?? []).map((part) => part.text ?? "").join(""),
        );
      }
  return out;
}

function model_reply(request) {
  const tool = (request.tools ?? []).find((t) => t.name.endsWith("sized"));
  const call = tool !== undefined && tool_results(request).length === 0;
  const usage = { input_tokens: 1, output_tokens: 1 };
  const block = call
    ? { type: "tool_use", id: "toolu_1", name: tool.name, input: {} }
    : { type: "text", text: "" };
  const delta = call
    ? { type: "input_json_delta", partial_json: "{}" }
    : { type: "text_delta", text: "done" };
  return (
    event("message_start", {
      type: "message_start",
      message: {
        id: "msg_1",
        type: "message",
        role: "assistant",
        model: request.model,
        content: [],
        stop_reason: null,
        usage,
      },
    }) +
    event("content_block_start", { type: "content_block_start", index: 0, content_block: block }) +
    event("content_block_delta", { type: "content_block_delta", index: 0, delta }) +
    event("content_block_stop", { type: "content_block_stop", index: 0 }) +
    event("message_delta", {
      type: "message_delta",
      delta: { stop_reason: call ? "tool_use" : "end_turn" },
      usage,
    }) +
    event("message_stop", { type: "message_stop" })
  );
}

// One run of Copilot with the tool answering `size` bytes: what the model was handed of it, and
// the name Copilot gave at initialize.
async function run(size) {
  const root = mkdtempSync(join(tmpdir(), "copilot-cap-"));
  const home = join(root, "home");
  const work = join(root, "work");
  mkdirSync(join(home, ".copilot"), { recursive: true });
  mkdirSync(work);
  const client_file = join(root, "client.json");
  writeFileSync(
    join(home, ".copilot", "mcp-config.json"),
    JSON.stringify({
      mcpServers: {
        sized: {
          type: "local",
          command: process.execPath,
          args: [fileURLToPath(import.meta.url), "--serve", String(size), client_file],
          tools: ["*"],
        },
      },
    }),
  );
  const seen = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      let request = {};
      try {
        request = JSON.parse(body);
      } catch {
        // Not a request of the messages API: answered as an empty turn.
      }
      seen.push(request);
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.end(model_reply(request));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  const child = spawn(
    copilot,
    ["-p", "Call the sized tool", "--allow-all-tools", "--disable-client-telemetry"],
    {
      cwd: work,
      env: {
        HOME: home,
        PATH: process.env.PATH,
        TMPDIR: root,
        LANG: "C.UTF-8",
        TERM: "dumb",
        COPILOT_OFFLINE: "true",
        COPILOT_AUTO_UPDATE: "false",
        COPILOT_PROVIDER_TYPE: "anthropic",
        COPILOT_PROVIDER_BASE_URL: url,
        COPILOT_PROVIDER_API_KEY: "sk-stand-in",
        COPILOT_MODEL: "claude-sonnet-4.5",
      },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const timer = setTimeout(() => child.kill("SIGKILL"), 120_000);
  await new Promise((resolve) => child.on("close", resolve));
  clearTimeout(timer);
  server.close();
  let results = [];
  for (const request of seen) {
    const found = tool_results(request);
    if (found.length > results.length) results = found;
  }
  let client = {};
  try {
    client = JSON.parse(readFileSync(client_file, "utf8"));
  } catch {
    // The server was never started.
  }
  rmSync(root, { recursive: true, force: true });
  return { handed: results[0], client, output };
}

// The result reached the model whole: the text the tool wrote is all there, its end included.
function whole(size, handed) {
  return handed !== undefined && handed.includes(text_of(size));
}

async function main() {
  const [flag, size, client_file] = process.argv.slice(2);
  if (flag === "--serve") return serve(Number(size), client_file);
  if (flag !== undefined) {
    const ran = await run(Number(flag));
    console.log(JSON.stringify({ client: ran.client, bytes: ran.handed?.length ?? null }));
    console.log(ran.handed === undefined ? ran.output : ran.handed.slice(0, 2000));
    return;
  }
  let low = 1_000; // kept whole
  let high = 200_000; // replaced
  let client = {};
  for (const [size, want] of [
    [low, true],
    [high, false],
  ]) {
    const ran = await run(size);
    client = ran.client;
    if (whole(size, ran.handed) !== want) {
      console.error(`${size} bytes: expected ${want ? "whole" : "replaced"}\n${ran.output}`);
      process.exit(1);
    }
  }
  while (high - low > 1) {
    const mid = Math.floor((low + high) / 2);
    const ran = await run(mid);
    if (whole(mid, ran.handed)) low = mid;
    else high = mid;
  }
  console.log(
    JSON.stringify({ client: client.name, version: client.version, whole: low, replaced: high }),
  );
}

await main();
