import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import type { ManualChunkMeta } from 'rollup';
import { defineConfig } from 'vitest/config';

// The root error page's node, where SvelteKit puts it; nothing of the first frame.
const ERROR_PAGE_NODE = /\/generated\/client(-optimized)?\/nodes\/1\.js$/;

/**
 * The first frame's modules as one chunk, "start": every module that a client
 * entry other than the error page imports statically, directly or through
 * others. The web view then fetches and evaluates a few files at start rather
 * than a dozen named in preload hints, which took longer from the page's HTML
 * to its modules run. What is imported only dynamically (the panels, the
 * search, the editor's languages, the other interface languages) keeps chunks
 * of its own, fetched when needed.
 */
function firstFrameChunk(id: string, meta: ManualChunkMeta): string | undefined {
  const known = new Map<string, boolean>();
  const inFirstFrame = (module: string): boolean => {
    const seen = known.get(module);
    if (seen !== undefined) return seen;
    // Under way: an import cycle back to it leads nowhere new.
    known.set(module, false);
    const info = meta.getModuleInfo(module);
    const found = !!info && (info.isEntry ? !ERROR_PAGE_NODE.test(module) : info.importers.some(inFirstFrame));
    known.set(module, found);
    return found;
  };
  const info = meta.getModuleInfo(id);
  return info && !info.isEntry && inFirstFrame(id) ? 'start' : undefined;
}

export default defineConfig(({ isSsrBuild }) => ({
  plugins: [sveltekit(), svelteTesting()],
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    target: 'es2022',
    chunkSizeWarningLimit: 2048,
    rollupOptions: isSsrBuild ? {} : { output: { manualChunks: firstFrameChunk } }
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.{test,spec}.{js,ts}'],
    setupFiles: ['./vitest-setup.ts'],
    // Specs that mount the whole page take seconds on a loaded machine; the
    // bound only keeps a hung spec from holding the run.
    testTimeout: 30000
  }
}));
