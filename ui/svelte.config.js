import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
export default {
  preprocess: vitePreprocess(),
  kit: {
    // VOSTREL_UI_OUT lets a developer build into a private folder.
    adapter: adapter({ pages: process.env.VOSTREL_UI_OUT ?? 'build', assets: process.env.VOSTREL_UI_OUT ?? 'build', fallback: undefined, precompress: false, strict: true }),
    // The page is served from the executable; nothing is inlined or prerendered with data.
    output: { bundleStrategy: 'split' },
    version: { pollInterval: 0 }
  }
};
