// The real program with its MCP server started at launch, for the
// benchmarks that drive it over HTTP.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { App, binary, tempConfigHome } from '../../e2e/lib/app.mjs';
import { freePort } from '../../e2e/lib/webdriver.mjs';
import { TOKEN, callTool } from './rpc.mjs';

/**
 * Starts `program` with a fresh configuration folder whose server starts by
 * itself in read-write mode on a free port, and waits until the page answers
 * a call. Resolves to {app, port}.
 */
export async function startServing({ program = binary, workspace = null } = {}) {
  const configHome = tempConfigHome();
  const port = await freePort();
  mkdirSync(join(configHome, 'com.vostrel.app'), { recursive: true });
  writeFileSync(
    join(configHome, 'com.vostrel.app', 'mcp.json'),
    JSON.stringify({ port, token: TOKEN, workspace, accessMode: 'readWrite', autoStart: true })
  );
  const app = await App.start({ configHome, program });
  for (;;) {
    try {
      await callTool(port, 'get_cursor');
      break;
    } catch {
      await sleep(100); // the server starts a moment after the page
    }
  }
  return { app, port };
}
