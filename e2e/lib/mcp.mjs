// An MCP client of the program's server, through the official SDK.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { until } from './wait.mjs';

/** A client connected to the server on `port` with `token`; rejects when it cannot connect. */
export async function connectMcp(port, token, name = 'vostrel-e2e') {
  const client = new Client({ name, version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } }
  });
  await client.connect(transport);
  return client;
}

/** The same once the server listens, which it does some time after the program starts. */
export async function connectMcpWhenUp(port, token, bound = 20000) {
  let last;
  const client = await until(
    () =>
      connectMcp(port, token).catch((error) => {
        last = error;
        return null;
      }),
    bound
  );
  if (!client) throw last;
  return client;
}
