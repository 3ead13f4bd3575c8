// Interface build: ui/index.html + client/main.tsx into exactly five files in dist/: the index
// document, one stylesheet, the main script (the boot and the sign-in screens), the signed-in part
// (the workspace and what only it uses, loaded once needed) and the Lottie player (loaded on first need).
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { defineConfig, type Plugin, type UserConfig } from 'vite';
import react from '@vitejs/plugin-react';
// The defaults of the build settings, shared with CMake; QIR_SERVER_ORIGIN, QIR_STUN_URL and
// QIR_EXTRA_MEDIA_ORIGINS in the environment (the CMake build passes its cache) override them.
import buildSettings from './build-settings.json';

const repoRoot = path.dirname(fileURLToPath(import.meta.url));
const DEFAULT_SERVER_ORIGIN = buildSettings.serverOrigin;
const DEFAULT_STUN_URL = buildSettings.stunUrl;

/** The configured server origin, checked: an https URL with nothing but scheme, host and port. */
function configuredOrigin(): string {
  const raw = (process.env.QIR_SERVER_ORIGIN ?? '').trim() || DEFAULT_SERVER_ORIGIN;
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    throw new Error(`QIR_SERVER_ORIGIN is not a URL: ${raw}`);
  }
  if (url.protocol !== 'https:' || url.username || url.password || (url.pathname !== '/' && url.pathname !== '')) {
    throw new Error(`QIR_SERVER_ORIGIN must be an https origin such as ${DEFAULT_SERVER_ORIGIN}: ${raw}`);
  }
  return url.origin;
}

function configuredStun(): string {
  const raw = (process.env.QIR_STUN_URL ?? '').trim() || DEFAULT_STUN_URL;
  if (!/^stuns?:[^\s"';]+$/.test(raw)) throw new Error(`QIR_STUN_URL must be a stun: URL: ${raw}`);
  return raw;
}

/** Further picture and media origins (QIR_EXTRA_MEDIA_ORIGINS), each a plain https origin. */
function configuredMediaOrigins(): string[] {
  return (process.env.QIR_EXTRA_MEDIA_ORIGINS ?? buildSettings.extraMediaOrigins)
    .split(/[ ,]+/)
    .filter((o) => o !== '')
    .map((o) => {
      if (!/^https:\/\/[^\s;,'"/*]+$/.test(o)) throw new Error(`QIR_EXTRA_MEDIA_ORIGINS must list https origins: ${o}`);
      return o;
    });
}

/**
 * Content-Security-Policy of the index document (the host cannot add response headers). Pictures
 * and media load only from the application, the server and the configured extra origins, so an
 * outside address named in a message reaches no other host. Must match the host's policy.
 */
export function contentSecurityPolicy(origin: string, devServer = false, mediaOrigins = configuredMediaOrigins()): string {
  const socketOrigin = origin.replace(/^https:/, 'wss:');
  // The development server injects an inline module preamble and talks to its own socket.
  const devScript = devServer ? " 'unsafe-inline'" : '';
  const devConnect = devServer ? ' ws: wss:' : '';
  return [
    "default-src 'self'",
    `script-src 'self'${devScript}`,
    "style-src 'self' 'unsafe-inline'",
    `connect-src 'self' ${origin} ${socketOrigin} data: blob:${devConnect}`,
    `img-src 'self' data: blob: ${[origin, ...mediaOrigins].join(' ')}`,
    `media-src 'self' data: blob: ${[origin, ...mediaOrigins].join(' ')}`,
    "font-src 'self' data:",
    "worker-src 'self' blob:",
    "object-src 'none'",
    "frame-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

/** Puts the policy into the index document's CSP meta element. */
function cspPlugin(origin: string): Plugin {
  return {
    name: 'qir-csp',
    transformIndexHtml(html, context) {
      if (!html.includes('%QIR_CSP%')) throw new Error('ui/index.html lacks the %QIR_CSP% placeholder');
      return html.replace('%QIR_CSP%', contentSecurityPolicy(origin, context.server !== undefined));
    },
  };
}

/** The module whose dynamic import becomes the signed-in part's script. */
const SIGNED_IN_PART = 'client/screens/root/signedInPart.ts';

/**
 * Fails the build unless the output is exactly: index.html, one .css, the main .js, the signed-in
 * part's .js and the Lottie .js. Any further chunk (a shared piece split off by the bundler, a
 * stray dynamic import) fails it too.
 */
function outputFilesPlugin(): Plugin {
  return {
    name: 'qir-output-files',
    apply: 'build',
    enforce: 'post',
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        const files = Object.values(bundle);
        const names = files.map((file) => file.fileName).sort();
        const problems: string[] = [];
        const html = files.filter((file) => file.fileName === 'index.html');
        const css = files.filter((file) => /^assets\/[^/]+\.css$/.test(file.fileName));
        const chunks = files.filter((file) => file.type === 'chunk');
        const entries = chunks.filter((chunk) => chunk.isEntry);
        const lazy = chunks.filter((chunk) => !chunk.isEntry && chunk.isDynamicEntry);
        const lottie = lazy.filter((chunk) => Object.keys(chunk.modules).some((id) => id.includes('lottie-web')));
        const signedIn = lazy.filter((chunk) => (chunk.facadeModuleId ?? '').replace(/\\/g, '/').endsWith(`/${SIGNED_IN_PART}`));
        if (files.length !== 5) problems.push(`expected 5 files, got ${files.length}`);
        if (html.length !== 1) problems.push('expected index.html');
        if (css.length !== 1) problems.push(`expected one stylesheet, got ${css.length}`);
        if (entries.length !== 1) problems.push(`expected one main script, got ${entries.length}`);
        if (signedIn.length !== 1) problems.push(`expected one signed-in part, got ${signedIn.length}`);
        if (lottie.length !== 1) problems.push(`expected one Lottie chunk, got ${lottie.length}`);
        if (signedIn.some((chunk) => lottie.includes(chunk))) problems.push('the Lottie player is in the signed-in part');
        if (chunks.some((chunk) => !chunk.fileName.startsWith('assets/') || !chunk.fileName.endsWith('.js'))) {
          problems.push('scripts must be assets/*.js');
        }
        if (problems.length > 0)
          this.error(`interface output is not the five expected files (${problems.join('; ')}): ${names.join(', ')}`);
      },
    },
  };
}

export default defineConfig((): UserConfig => {
  const origin = configuredOrigin();
  const stun = configuredStun();
  return {
    root: path.join(repoRoot, 'ui'),
    base: '/',
    publicDir: false,
    plugins: [react(), cspPlugin(origin), outputFilesPlugin()],
    define: {
      __QIR_SERVER_ORIGIN__: JSON.stringify(origin),
      __QIR_STUN_URL__: JSON.stringify(stun),
    },
    server: { fs: { allow: [repoRoot] } },
    build: {
      outDir: path.join(repoRoot, 'dist'),
      emptyOutDir: true,
      target: 'chrome102',
      cssCodeSplit: false,
      modulePreload: false,
      assetsInlineLimit: 0,
      sourcemap: false,
      reportCompressedSize: false,
      rolldownOptions: {
        output: {
          entryFileNames: 'assets/[name]-[hash].js',
          // The two lazily loaded scripts are the chunks of their dynamic imports (no manual groups:
          // a group would split the bundler's runtime helpers off into a chunk of their own).
          chunkFileNames: (chunk) =>
            chunk.moduleIds.some((id) => id.includes('lottie-web')) ? 'assets/lottie-[hash].js' : 'assets/[name]-[hash].js',
          assetFileNames: 'assets/[name]-[hash][extname]',
        },
      },
    },
  };
});
