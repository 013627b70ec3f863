// Where each language's support lives. Every package is a chunk of its own,
// fetched the first time a text in that language is shown: together they are
// larger than the rest of the editor, and a text needs only its own.
import type { Extension } from '@codemirror/state';

export type SupportLoader = () => Promise<() => Extension>;

export const loaders: Record<string, SupportLoader> = {
  javascript: () => import('@codemirror/lang-javascript').then((m) => () => m.javascript()),
  typescript: () => import('@codemirror/lang-javascript').then((m) => () => m.javascript({ typescript: true })),
  jsx: () => import('@codemirror/lang-javascript').then((m) => () => m.javascript({ jsx: true })),
  tsx: () => import('@codemirror/lang-javascript').then((m) => () => m.javascript({ jsx: true, typescript: true })),
  html: () => import('@codemirror/lang-html').then((m) => () => m.html()),
  css: () => import('@codemirror/lang-css').then((m) => () => m.css()),
  python: () => import('@codemirror/lang-python').then((m) => () => m.python()),
  rust: () => import('@codemirror/lang-rust').then((m) => () => m.rust()),
  json: () => import('@codemirror/lang-json').then((m) => () => m.json()),
  markdown: () => import('@codemirror/lang-markdown').then((m) => () => m.markdown({ base: m.commonmarkLanguage })),
  yaml: () => import('@codemirror/lang-yaml').then((m) => () => m.yaml())
};
