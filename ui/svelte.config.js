import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
export default {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, precompress: false, strict: true }),
    // The page is served from the executable; nothing is inlined or prerendered with data.
    output: { bundleStrategy: 'split' },
    version: { pollInterval: 0 }
  }
};
