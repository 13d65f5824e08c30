import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

import { contentSecurityPolicy } from './content-policy.js';

// The policy is built from the same VITE_* variables Vite hands the page.
function contentPolicyTag() {
  return {
    name: 'quorvane-content-policy',
    // The development server injects styles and a reload socket of its own; the policy guards
    // the page the program embeds.
    apply: 'build',
    transformIndexHtml: () => [{
      tag: 'meta',
      attrs: { 'http-equiv': 'Content-Security-Policy', content: contentSecurityPolicy(process.env) },
      injectTo: 'head-prepend',
    }],
  };
}

// The page is embedded in the desktop program as exactly three files: the document, one script
// module and one style sheet. Everything else (fonts, pictures) is inlined into those, and the
// service addresses come only from VITE_* variables of the build's environment, never from .env files.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/',
  envDir: false,
  publicDir: false,
  // Page development (scripts/dev-page.sh): the page-development program loads the page from
  // this address only (devUrl in src/config.cpp), so the port is fixed.
  server: { host: 'localhost', port: 5173, strictPort: true },
  plugins: [contentPolicyTag()],
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 100 * 1024 * 1024,
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
});
