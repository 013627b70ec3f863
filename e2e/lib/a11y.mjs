// The program as a screen reader meets it: the accessibility tree that AT-SPI
// gives for the running window (lib/atspi-tree.py reads it on the test's own
// session bus, where the accessibility bus starts on demand).
import { execFileSync } from 'node:child_process';

const reader = new URL('./atspi-tree.py', import.meta.url).pathname;

/** The tree of process `pid` on the bus at `busAddress`; null while it is not registered there. */
export function accessibleTree(pid, busAddress) {
  const out = execFileSync('/usr/bin/python3', [reader, String(pid)], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress },
    encoding: 'utf8',
    timeout: 60000
  });
  return JSON.parse(out);
}

/** Every node of `tree` in document order, each with the names of the nodes above it. */
export function nodesOf(tree) {
  const out = [];
  const walk = (node, above) => {
    out.push({ ...node, above });
    for (const child of node.children) walk(child, [...above, node]);
  };
  if (tree) walk(tree, []);
  return out;
}

/** The roles a user acts on; each of them needs a name of its own. */
export const controlRoles = new Set([
  'push button',
  'toggle button',
  'check box',
  'radio button',
  'combo box',
  'slider',
  'spin button',
  'entry',
  'password text',
  'color chooser',
  'page tab',
  'link',
  'menu item',
  'switch'
]);
