// The transport between the page and the host. A call goes as the object
// {cmd, args} and the host answers with the object {ok: true, value} or
// {ok: false, error}. Both travel as values, not JSON text, so a document
// sized string is neither escaped nor parsed on the way, and nothing the
// host sends back is ever run as script. They go through
// `window.__vostrelHost.post`, which the host's start script gives the page
// before any of its scripts run (src/shell/page.h, host_script); the host's
// side is src/shell/transport.h.

import { CHUNK_LENGTH } from '../sizes';
import { nextTask } from './next-task';

export type Transport = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
type EventSink = (event: string, payloadJson: string) => void;

/** The host's channel: posts one message and answers a promise of the host's answer. */
export interface HostChannel {
  post(message: unknown): Promise<unknown>;
}

interface HostWindow {
  __vostrelHost?: HostChannel;
  __vostrelIpc?: Transport;
  __vostrelEvent?: EventSink;
  __vostrelEarly?: Record<string, Promise<unknown> | undefined>;
}

const w = (typeof window !== 'undefined' ? window : {}) as unknown as HostWindow;

type WellFormedString = string & { isWellFormed?(): boolean; toWellFormed?(): string };

/** Replaces lone UTF-16 surrogates with U+FFFD so every text reaches the host as valid UTF-8. */
export function wellFormed(text: string): string {
  // The engine's own check is far quicker than a loop over a long text.
  const native = text as WellFormedString;
  if (typeof native.isWellFormed === 'function' && typeof native.toWellFormed === 'function') {
    return native.isWellFormed() ? text : native.toWellFormed();
  }
  return wellFormedByHand(text);
}

export function wellFormedByHand(text: string): string {
  let out = '';
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff) {
      const n = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
      if (n >= 0xdc00 && n <= 0xdfff) {
        i++;
        continue;
      }
    } else if (!(c >= 0xdc00 && c <= 0xdfff)) {
      continue;
    }
    out += text.slice(start, i) + '\uFFFD';
    start = i + 1;
  }
  return start === 0 ? text : out + text.slice(start);
}

/**
 * A long text that is never flattened whole on the page (an editor document):
 * it is sent a slice at a time, each slice made as its chunk goes, so the page
 * cuts the next slice while the host takes the last one in. Where a transport
 * wants a plain value, its string is the whole text.
 */
export class TextSlices {
  constructor(
    readonly length: number,
    readonly slice: (from: number, to: number) => string
  ) {}

  toString(): string {
    return wellFormed(this.slice(0, this.length));
  }
}

function sanitize(value: unknown): unknown {
  if (value instanceof TextSlices) return value.length > CHUNK_LENGTH ? value : value.toString();
  if (typeof value === 'string') return wellFormed(value);
  if (Array.isArray(value)) return value.map(sanitize);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[wellFormed(k)] = sanitize(v);
    return out;
  }
  return value;
}

// ---- long texts in chunks --------------------------------------------------------
//
// A text longer than CHUNK_LENGTH travels in chunks either way, and in its
// value stands the reference {"vostrel:chunks": id, count}. The page sends
// its chunks ahead of the call as {chunk: id, index, text} (the first also
// with the whole length); it takes the chunks of a long answer by asking
// {chunk: id, index} for each.

const CHUNKS_KEY = 'vostrel:chunks';
let chunkedCount = 0;

type Post = (message: unknown) => Promise<unknown>;

interface ChunkedText {
  [CHUNKS_KEY]: string;
  count: number;
}

function isChunkedText(v: unknown): v is ChunkedText {
  const c = v as ChunkedText | null;
  return !!c && typeof c === 'object' && typeof c[CHUNKS_KEY] === 'string' && Number.isInteger(c.count) && c.count > 0;
}

/** Takes a long answer's chunks, every one asked for at once, so the host makes the next while this process takes in the last. */
async function takeChunks(text: ChunkedText, post: Post): Promise<string> {
  const id = text[CHUNKS_KEY];
  const chunks = await Promise.all(Array.from({ length: text.count }, (_, index) => answerOf(post({ chunk: id, index }))));
  if (chunks.some((t) => typeof t !== 'string')) throw 'malformed answer';
  return chunks.join('');
}

/**
 * The answer's value; a long text, the value itself or a member of a value
 * that is an object, is taken in chunks where `post` is given.
 */
async function answerOf(reply: Promise<unknown>, post?: Post): Promise<unknown> {
  const answer = (await reply) as { ok?: unknown; value?: unknown; error?: unknown } | null;
  if (!answer || typeof answer !== 'object') throw 'malformed answer';
  if (answer.ok !== true) throw String(answer.error ?? 'unknown error');
  const value = answer.value ?? null;
  const taken = (v: object) => {
    if (!post || !isChunkedText(v)) throw 'malformed answer';
    return takeChunks(v, post);
  };
  if (!value || typeof value !== 'object' || Array.isArray(value)) return value;
  if (CHUNKS_KEY in value) return taken(value);
  const record = value as Record<string, unknown>;
  for (const [key, member] of Object.entries(record)) {
    if (member && typeof member === 'object' && CHUNKS_KEY in member) record[key] = await taken(member);
  }
  return record;
}

function hasLongText(value: unknown): boolean {
  if (typeof value === 'string' || value instanceof TextSlices) return value.length > CHUNK_LENGTH;
  if (Array.isArray(value)) return value.some(hasLongText);
  if (value && typeof value === 'object') return Object.values(value).some(hasLongText);
  return false;
}

/** Sends one long text in chunks, one message after the other; answers the reference that takes its place. */
async function sendInChunks(length: number, slice: (from: number, to: number) => string, post: Post, cleaned: boolean): Promise<ChunkedText> {
  const id = `p${++chunkedCount}`;
  // The chunks follow one another without waiting for each answer (the host
  // takes them in order); the page gets a task of its own between two of them.
  const answers: Promise<unknown>[] = [];
  let index = 0;
  for (let from = 0; from < length; index++) {
    if (from > 0) await nextTask();
    let to = Math.min(length, from + CHUNK_LENGTH);
    let text = slice(from, to);
    // A surrogate pair stays in one chunk.
    const last = text.charCodeAt(text.length - 1);
    if (to < length && last >= 0xd800 && last <= 0xdbff) {
      to--;
      text = text.slice(0, -1);
    }
    if (!cleaned) text = wellFormed(text);
    const answer = answerOf(post(index === 0 ? { chunk: id, index, text, length } : { chunk: id, index, text }));
    // A refusal can come while the next chunk waits for its task: it is
    // reported through Promise.all below, not as an unhandled rejection.
    answer.catch(() => {});
    answers.push(answer);
    from = to;
  }
  await Promise.all(answers);
  return { [CHUNKS_KEY]: id, count: index };
}

/** Sends each long text in chunks and puts its reference in its place. */
async function sendLongTexts(value: unknown, post: Post): Promise<unknown> {
  if (value instanceof TextSlices) {
    return sendInChunks(value.length, value.slice, post, false);
  }
  if (typeof value === 'string') {
    if (value.length <= CHUNK_LENGTH) return value;
    return sendInChunks(value.length, (from, to) => value.slice(from, to), post, true);
  }
  if (Array.isArray(value)) {
    const out: unknown[] = [];
    for (const item of value) out.push(await sendLongTexts(item, post));
    return out;
  }
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = await sendLongTexts(v, post);
    return out;
  }
  return value;
}

/** Posts through the host's channel, as it stands when called; null when the page runs without a host. */
function hostPost(): Post | null {
  const host = w.__vostrelHost;
  return host ? (message) => host.post(message) : null;
}

async function hostTransport(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const post = hostPost();
  if (!post) throw 'host is not available';
  const wire = hasLongText(args) ? await sendLongTexts(args, post) : args;
  return answerOf(post({ cmd, args: wire }), post);
}

if (typeof window !== 'undefined' && !w.__vostrelIpc) w.__vostrelIpc = hostTransport;

/** Calls a host command; the promise rejects with the host's message as a plain string. */
export function send(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const transport = w.__vostrelIpc ?? hostTransport;
  return transport(cmd, sanitize(args) as Record<string, unknown>);
}

/**
 * The answer to a read that the page's first inline script sent before any
 * module had loaded (app.html), taken once; null when there is none.
 */
export function takeEarlyAnswer(cmd: string): Promise<unknown> | null {
  const early = w.__vostrelEarly;
  const reply = early?.[cmd];
  const post = hostPost();
  if (!early || !reply || !post) return null;
  delete early[cmd];
  return answerOf(reply, post);
}

/** Forgets the early answers nobody took. */
export function dropEarlyAnswers(): void {
  delete w.__vostrelEarly;
}

/** Tests swap the transport; returns the previous one. */
export function setTransport(transport: Transport): Transport | undefined {
  const previous = w.__vostrelIpc;
  w.__vostrelIpc = transport;
  return previous;
}

// ---- events from the host ----------------------------------------------------

export interface HostEvent<T> {
  event: string;
  payload: T;
}

const listeners = new Map<string, Set<(e: HostEvent<unknown>) => void>>();

/** Delivers one host event; the payload arrives as JSON text and is parsed, never evaluated. */
export function deliver(event: string, payloadJson: string): void {
  const set = listeners.get(event);
  if (!set) return;
  let payload: unknown = null;
  try {
    payload = JSON.parse(payloadJson);
  } catch {
    return;
  }
  for (const fn of [...set]) {
    try {
      fn({ event, payload });
    } catch (err) {
      console.error(err);
    }
  }
}

if (typeof window !== 'undefined') w.__vostrelEvent = deliver;

export function addListener(event: string, fn: (e: HostEvent<unknown>) => void): () => boolean {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(fn);
  return () => {
    set!.delete(fn);
    if (set!.size === 0) listeners.delete(event);
    return !listeners.has(event);
  };
}
