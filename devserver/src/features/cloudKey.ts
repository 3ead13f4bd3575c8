// The public half of the server's cloud key, fetched once by every client.
import type { ServerContext } from '../context';
import { cloudKey } from '../cloudCrypto';

export function register(ctx: ServerContext): void {
  cloudKey(ctx); // made at start-up, not on the first request
  ctx.route(
    'GET',
    '/api/crypto/server-key',
    () => {
      const key = cloudKey(ctx);
      return { json: { key_id: key.keyId, enc_version: key.version, public_jwk: { ...key.publicJwk, ext: true } } };
    },
    { public: true },
  );
}
