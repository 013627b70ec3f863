// Clients that call get_active_document back to back until told to stop, in
// a worker thread of their own: parsing each 1 MB answer must not hold the
// thread that times the keys.
import { parentPort, workerData } from 'node:worker_threads';

import { newAgent, rpc } from './rpc.mjs';

const { port, clients } = workerData;
const counts = { ok: 0, busy: 0, other: 0 };
let stop = false;
parentPort.on('message', (m) => {
  if (m === 'stop') stop = true;
});

async function reader() {
  const own = newAgent();
  try {
    while (!stop) {
      const answer = await rpc(port, 'tools/call', { name: 'get_active_document', arguments: {} }, own).catch(() => null);
      const text = answer?.result?.content?.[0]?.text ?? '';
      if (answer?.result && !answer.result.isError) counts.ok++;
      else if (text.includes('busy')) counts.busy++;
      else counts.other++;
    }
  } finally {
    own.destroy();
  }
}

parentPort.postMessage('started');
await Promise.all(Array.from({ length: clients }, reader));
parentPort.postMessage(counts);
