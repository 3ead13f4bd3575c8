// Values substituted by the interface build (vite.config.ts `define`); undefined in tests.
declare const __QIR_SERVER_ORIGIN__: string | undefined;
declare const __QIR_STUN_URL__: string | undefined;
