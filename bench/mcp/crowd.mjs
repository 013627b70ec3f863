// Crowds at the real program: 600 calls sent at the same moment, each on a
// connection of its own made first (bench_mcp --crowd), and the time until
// the last and the middle one is answered. Beside it, in alternating blocks:
// 600 get_editor_info at once, which the server answers without the page
// (the cost of the crowd's turns and connections alone), and 600 get_cursor
// one after another on one keep-alive connection, the page's own pace, the
// baseline the crowd's last answer is printed against.
//   VOSTREL_BIN=build/vostrel node bench/mcp/crowd.mjs [blocks]
//   BENCH_BEFORE=<another vostrel> adds that build, its blocks taken in turn
//   with this one's (the native client stays this build's).
import { existsSync } from 'node:fs';

import { binary } from '../../e2e/lib/app.mjs';
import { median, ratio, table } from '../lib/figures.mjs';
import { benchMcp, nativeCalls, nativeCrowd } from './native.mjs';
import { startServing } from './program.mjs';

const CROWD = 600;
const blocks = Number(process.argv[2] ?? 3);
if (!existsSync(benchMcp)) throw new Error(`${benchMcp} is missing; cmake --build <build> --target benchmarks`);

const builds = [{ name: 'this build', program: binary }];
if (process.env.BENCH_BEFORE) builds.push({ name: 'before', program: process.env.BENCH_BEFORE });

try {
  for (const build of builds) {
    Object.assign(build, await startServing({ program: build.program }), { crowd: [], noPage: [], oneByOne: [] });
    await nativeCalls(build.port, 'get_cursor', 100); // warm-up
  }
  for (let b = 0; b < blocks; b++) {
    for (const build of builds) {
      build.crowd.push(await nativeCrowd(build.port, 'get_cursor', CROWD));
      build.noPage.push(await nativeCrowd(build.port, 'get_editor_info', CROWD));
      build.oneByOne.push((await nativeCalls(build.port, 'get_cursor', CROWD)).reduce((a, t) => a + t, 0));
    }
  }

  const { loadavg } = await import('node:os');
  console.log(
    `${CROWD} calls sent at once, each on a connection of its own (native client; the server's cap is 128 connections; ` +
      `median of ${blocks} blocks; load ${loadavg()
        .map((l) => l.toFixed(1))
        .join(' ')})`
  );
  const sum = (runs, key) => runs.reduce((a, r) => a + r[key], 0);
  const crowdRow = (label, runs) => [
    label,
    median(runs.map((r) => r.last)).toFixed(0),
    median(runs.map((r) => r.half)).toFixed(0),
    `${sum(runs, 'answered')}/${runs.length * CROWD}`,
    sum(runs, 'busy'),
    sum(runs, 'failed'),
    sum(runs, 'lost')
  ];
  table(
    ['build', 'calls', 'last answer ms', 'half answered ms', 'answered', 'busy', 'failed', 'no answer'],
    builds.flatMap((build) => [
      [build.name, ...crowdRow('get_cursor, 600 at once', build.crowd)],
      ['', ...crowdRow('get_editor_info, 600 at once, no page', build.noPage)],
      ['', 'get_cursor, 600 one after another, one connection', median(build.oneByOne).toFixed(0), '', '', '', '', '']
    ])
  );
  const last = (build) => median(build.crowd.map((r) => r.last));
  for (const build of builds) {
    console.log(
      `  ${build.name}: the last of ${CROWD} at once: ${ratio(last(build), median(build.oneByOne))} the time of ${CROWD} one after another`
    );
  }
  if (builds.length > 1) console.log(`  the last answer, this build against before: ${ratio(last(builds[0]), last(builds[1]))}`);
} finally {
  for (const build of builds) await build.app?.close();
}
