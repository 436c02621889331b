// `velmox mcp` driven by the official MCP client over standard input and output, with
// `velmox agent` running on a private X server and a temporary HOME.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, existsSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const velmox = process.env.VELMOX_EXECUTABLE;
const root = mkdtempSync(join(tmpdir(), 'velmox-mcp-test-'));
const home = join(root, 'home');
const scratch = join(root, 'tmp');
const runtime = join(root, 'run');
const support = join(home, 'Library', 'Application Support', 'Velmox');
let xvfb;
let agent;
let display;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function eventually(done, what, limit = 30000) {
  const deadline = Date.now() + limit;
  while (!done()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// What a harness has to pass: the transport hands on only a few variables by itself.
function environment() {
  return {
    HOME: home,
    DISPLAY: display,
    TMPDIR: scratch,
    XDG_RUNTIME_DIR: runtime,
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? '',
    PATH: process.env.PATH,
    NO_AT_BRIDGE: '1',
  };
}

async function startXvfb() {
  // -displayfd: the server picks a free display and writes its number on our pipe.
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let number = '';
  xvfb.stdio[3].on('data', (chunk) => { number += chunk; });
  await eventually(() => number.includes('\n'), 'Xvfb');
  display = `:${number.trim()}`;
}

function startAgent() {
  agent = spawn(velmox, ['agent'], { env: environment(), stdio: 'ignore' });
  return eventually(() => existsSync(support) && readdirSync(support).some((name) => /^capture-.{16}\.sock$/.test(name)), 'the capture socket');
}

function stopAgent() {
  if (!agent) return Promise.resolve();
  const ended = new Promise((resolve) => agent.once('exit', resolve));
  agent.kill('SIGTERM');
  agent = undefined;
  return ended;
}

async function connect() {
  const client = new Client({ name: 'velmox-tests', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: velmox, args: ['mcp'], env: environment(), stderr: 'ignore' }));
  return client;
}

async function call(client, name, args = {}) {
  return client.callTool({ name, arguments: args });
}

function ok(result) {
  assert.equal(result.isError, undefined, result.content?.[0]?.text);
  return result.structuredContent;
}

before(async () => {
  for (const directory of [home, scratch, runtime]) execFileSync('mkdir', ['-p', '-m', '700', directory]);
  await startXvfb();
  await startAgent();
});

after(async () => {
  await stopAgent();
  xvfb?.kill('SIGTERM');
  rmSync(root, { recursive: true, force: true });
});

test('the tools, displays, captures and gallery through the running agent', async () => {
  const client = await connect();
  try {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name),
      ['capture_still', 'capture_video', 'annotate_media', 'list_displays', 'list_gallery', 'get_capture']);
    assert.deepEqual(tools.map((tool) => tool.annotations !== undefined), [false, false, false, true, true, true]);

    const { displays } = ok(await call(client, 'list_displays'));
    assert.equal(displays[0].rect, '0,0,1920,1080');
    assert.equal(displays[0].isMain, true);

    const count = async () => ok(await call(client, 'list_gallery')).libraryCount;
    const before = await count();

    // A file already at the output is replaced by the capture.
    const still = join(root, 'still.png');
    writeFileSync(still, 'old');
    const plain = await call(client, 'capture_still', { rect: '0,0,200,100', output_path: still });
    assert.equal(ok(plain).annotationCount, 0);
    assert.equal(plain.structuredContent.path, still);
    assert.equal(plain.content[1].mimeType, 'image/png');
    assert.deepEqual(Buffer.from(plain.content[1].data, 'base64'), readFileSync(still));
    assert.equal(await count(), before + 1);

    const drawn = join(root, 'drawn.png');
    const annotations = [
      { kind: 'rectangle', x: 0.1, y: 0.1, width: 0.5, height: 0.5, color: '#FF0000' },
      { kind: 'arrow', x: 0.9, y: 0.9, x2: 0.2, y2: 0.2 },
    ];
    assert.equal(ok(await call(client, 'capture_still', { rect: '0,0,200,100', output_path: drawn, annotations })).annotationCount, 2);
    const newest = ok(await call(client, 'list_gallery', { limit: 1 })).captures[0];
    assert.notDeepEqual(readFileSync(drawn), readFileSync(newest.path));

    const clip = join(root, 'clip.mp4');
    const video = ok(await call(client, 'capture_video', { rect: '0,0,320,240', duration_seconds: 1, fps: 15, output_path: clip }));
    const codec = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=codec_name', '-of', 'csv=p=0', clip])
      .toString().trim();
    assert.equal(codec, 'h264');
    assert.ok(video.posterWidth > 0 && video.posterWidth <= 960 && video.posterHeight <= 960);

    const annotatedStill = ok(await call(client, 'annotate_media', { input_path: still, output_path: join(root, 'a.png'), annotations }));
    assert.equal(annotatedStill.mediaType, 'image/png');
    const annotatedClip = ok(await call(client, 'annotate_media', { input_path: clip, output_path: join(root, 'a.mp4'), annotations }));
    assert.equal(annotatedClip.mediaType, 'video/mp4');

    const small = await call(client, 'get_capture', { capture_id: newest.id, max_pixels: 64 });
    const { preview } = ok(small);
    assert.ok(preview.width <= 64 && preview.height <= 64);
    assert.equal(small.content.length, 2);
  } finally {
    await client.close();
  }
});

test('without the agent a capture fails and leaves no scratch directory', async () => {
  await stopAgent();
  const client = await connect();
  try {
    const result = await call(client, 'capture_still', { output_path: join(root, 'none.png') });
    assert.equal(result.isError, true);
    assert.match(result.content[0].text, /^Velmox is not running for this MCP executable\. Open the matching Velmox app yourself from your desktop's application launcher/);
    assert.deepEqual(readdirSync(scratch).filter((name) => name.startsWith('velmox-mcp-')), []);
    assert.equal(existsSync(join(root, 'none.png')), false);
  } finally {
    await client.close();
  }
});
