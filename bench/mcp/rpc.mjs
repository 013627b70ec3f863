// JSON-RPC over a raw keep-alive HTTP client, so the figures hold no SDK work.
import { request, Agent } from 'node:http';

export const TOKEN = 'b0'.repeat(32);

let nextId = 1;

export function newAgent() {
  return new Agent({ keepAlive: true, maxSockets: 1 });
}

/** The options of a POST of `body` to the endpoint, with the token, through `agent` (false: a connection of its own). */
export function postOptions(port, body, agent) {
  return {
    host: '127.0.0.1',
    port,
    path: '/mcp',
    method: 'POST',
    agent,
    headers: {
      'content-type': 'application/json',
      accept: 'application/json, text/event-stream',
      authorization: `Bearer ${TOKEN}`,
      'content-length': Buffer.byteLength(body)
    }
  };
}

export function rpc(port, method, params, agent) {
  const body = JSON.stringify({ jsonrpc: '2.0', id: nextId++, method, params });
  return new Promise((resolve, reject) => {
    const req = request(postOptions(port, body, agent), (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        try {
          resolve(JSON.parse(Buffer.concat(chunks).toString('utf8')));
        } catch (err) {
          reject(err);
        }
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

export async function callTool(port, name, args, agent) {
  const answer = await rpc(port, 'tools/call', { name, arguments: args ?? {} }, agent);
  if (answer.error || answer.result?.isError) throw new Error(JSON.stringify(answer).slice(0, 300));
  return answer.result;
}
