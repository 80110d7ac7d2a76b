// GitLab's most used npm client, @gitbeaker/rest, as the second voice of the GitLab tests:
//   node gitbeaker.mjs requests <stub url> <token>  makes, against the recording stub, the same
//       operations the C++ client makes, each group after a marker request GET /__op/<name>;
//   node gitbeaker.mjs schemas                      prints the members of the client's response
//       types (IssueSchema and the rest) as one JSON object, base interfaces folded in.
// The client is installed under tests/peers (npm ci there), not beside this script.
import { readFile } from 'node:fs/promises';

const peers = new URL('../../peers/node_modules/@gitbeaker/', import.meta.url);
const [mode, stub, token] = process.argv.slice(2);

async function schemas() {
  const text = await readFile(new URL('core/dist/index.d.ts', peers), 'utf8');
  const lines = text.split('\n');
  // name -> { members: [...], bases: ['X', "MappedOmit<X, 'a' | 'b'>"] }
  const found = {};
  for (let i = 0; i < lines.length; i += 1) {
    const head = /^(?:export )?interface (\w+)(?:<[^>]*>)?(?: extends (.*))? \{$/.exec(lines[i]);
    if (!head) continue;
    const members = [];
    for (i += 1; i < lines.length && lines[i] !== '}'; i += 1) {
      const member = /^ {4}(\w+)\??:/.exec(lines[i]);
      if (member) members.push(member[1]);
    }
    found[head[1]] = { members, bases: head[2] ? splitBases(head[2]) : [] };
  }
  const resolved = {};
  const resolve = (name, omitted = []) => {
    const entry = found[name];
    if (!entry) return [];
    const names = new Set(entry.members);
    for (const base of entry.bases) {
      const omit = /^MappedOmit<(\w+), (.*)>$/.exec(base);
      if (omit) {
        const dropped = [...omit[2].matchAll(/'(\w+)'/g)].map((m) => m[1]);
        for (const n of resolve(omit[1])) if (!dropped.includes(n)) names.add(n);
      } else if (/^\w+$/.test(base)) {
        for (const n of resolve(base)) names.add(n);
      }
    }
    return [...names].filter((n) => !omitted.includes(n));
  };
  for (const name of Object.keys(found)) resolved[name] = resolve(name).sort();
  console.log(JSON.stringify(resolved));
}

// "A, MappedOmit<B, 'x' | 'y'>" -> ['A', "MappedOmit<B, 'x' | 'y'>"]: commas inside <> stay.
function splitBases(list) {
  const out = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < list.length; i += 1) {
    if (list[i] === '<') depth += 1;
    else if (list[i] === '>') depth -= 1;
    else if (list[i] === ',' && depth === 0) {
      out.push(list.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(list.slice(start).trim());
  return out;
}

async function requests() {
  const { Gitlab } = await import(new URL('rest/dist/index.mjs', peers));
  const api = new Gitlab({ host: stub, token });
  const projectId = 'my-group/my-project';
  const refs = {
    baseSha: 'c380d3acebd181f13629a25d2e2acca46ffe1e00',
    startSha: 'c380d3acebd181f13629a25d2e2acca46ffe1e00',
    headSha: 'aa5ad8d75d8a2b9d4d6f3a1bc2f1b6d0a0a3f4e1',
  };
  const one = { maxPages: 1 };
  // The same operations, in the same order, as the C++ side of the parity test.
  const operations = [
    ['current_user', () => api.Users.showCurrentUser()],
    ['issue_list', () => api.Issues.all({
      projectId, state: 'opened', search: 'crash report', labels: 'backend,ui',
      assigneeUsername: 'jdoe', perPage: 5, page: 3, orderBy: 'created_at', sort: 'asc', ...one,
    })],
    ['issue_get', () => api.Issues.show(7, { projectId })],
    ['issue_create', async () => {
      const [user] = await api.Users.all({ username: 'john_smith', ...one });
      return api.Issues.create(projectId, 'Crash', {
        description: 'On start', labels: 'bug,ui', assigneeIds: [user.id],
      });
    }],
    ['issue_update', () => api.Issues.edit(projectId, 7, {
      title: 'Crash', description: 'd', stateEvent: 'close', labels: 'bug',
    })],
    ['issue_notes', () => api.IssueNotes.all(projectId, 7, { perPage: 100, page: 1, ...one })],
    ['issue_note', () => api.IssueNotes.create(projectId, 7, 'hello')],
    ['upload', async () => {
      const stored = await api.ProjectMarkdownUploads.create(projectId, {
        content: new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])]), filename: 'a.png',
      });
      return api.IssueNotes.create(projectId, 7, `![a.png](${stub}${stored.full_path})`);
    }],
    ['download', () => api.ProjectMarkdownUploads.download(projectId, 'abc', 'a.png')],
    ['mr_list', () => api.MergeRequests.all({
      projectId, state: 'opened', sourceBranch: 'feature/login', targetBranch: 'main',
      authorUsername: 'jdoe', labels: 'backend,ui', perPage: 10, orderBy: 'created_at',
      sort: 'asc', page: 3, ...one,
    })],
    ['mr_get', () => api.MergeRequests.show(projectId, 12)],
    ['mr_create', () => api.MergeRequests.create(projectId, 'feature/login', 'main',
      'Draft: Fix login', { description: 'd', labels: 'a,b' })],
    ['mr_update', () => api.MergeRequests.edit(projectId, 12, {
      title: 'T', description: 'd', stateEvent: 'close', labels: 'a',
    })],
    ['mr_discussions', () => api.MergeRequestDiscussions.all(projectId, 12, { perPage: 100, page: 1, ...one })],
    ['mr_changes', () => api.MergeRequests.showChanges(projectId, 12)],
    ['mr_reply', () => api.MergeRequestDiscussions.addNote(projectId, 12,
      '6a9c1750b37d513a43987b574953fceb50b03ce7', 'reply')],
    ['mr_note', () => api.MergeRequestNotes.create(projectId, 12, 'general')],
    ['mr_inline', async () => {
      await api.MergeRequests.show(projectId, 12);
      return api.MergeRequestDiscussions.create(projectId, 12, 'inline', {
        position: { positionType: 'text', ...refs, newPath: 'src/cache.rs', newLine: '18' },
      });
    }],
    ['pipeline_mr', async () => {
      const [pipeline] = await api.MergeRequests.allPipelines(projectId, 12, { perPage: 1, ...one });
      const jobs = await api.Jobs.all(projectId, { pipelineId: pipeline.id, perPage: 100, ...one });
      for (const job of jobs.filter((j) => j.status === 'failed').slice(0, 5))
        await api.Jobs.showLog(projectId, job.id);
    }],
    ['pipeline_branch', async () => {
      const branch = 'feature/no-pipeline';
      await api.Pipelines.all(projectId, { ref: branch, perPage: 1, orderBy: 'id', sort: 'desc', ...one });
      const [request] = await api.MergeRequests.all({
        projectId, sourceBranch: branch, state: 'opened', perPage: 1, ...one,
      });
      const [pipeline] = await api.MergeRequests.allPipelines(projectId, request.iid, { perPage: 1, ...one });
      await api.Jobs.all(projectId, { pipelineId: pipeline.id, perPage: 100, ...one });
    }],
    ['job_log', () => api.Jobs.showLog(projectId, 7)],
  ];
  const failures = {};
  for (const [name, operation] of operations) {
    await fetch(`${stub}/__op/${name}`);
    try {
      await operation();
    } catch (error) {
      failures[name] = String(error?.message ?? error);
    }
  }
  console.log(JSON.stringify({ failures }));
}

if (mode === 'schemas') await schemas();
else if (mode === 'requests' && stub && token) await requests();
else {
  console.error('usage: node gitbeaker.mjs requests <stub url> <token> | schemas');
  process.exit(2);
}
