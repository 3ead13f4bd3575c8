// Reading an upload form: an encrypted upload (enc_media "1" with its envelope fields) is opened
// with the server's cloud key; a plain one (a secret chat's already-encrypted blob) is kept as is.
import { HttpError, type ApiRequest, type ServerContext } from '../../context';
import { CloudEnvelopeError, openUploadEnvelope } from '../../cloudCrypto';

export interface ReceivedUpload {
  bytes: Uint8Array;
  /** The file's own name (the plain name for encrypted uploads). */
  name: string;
  mime: string;
  encrypted: boolean;
}

const OCTET = 'application/octet-stream';
const MIME = /^[a-z0-9][a-z0-9!#$&^_.+-]{0,63}\/[a-z0-9][a-z0-9!#$&^_.+-]{0,126}(;.{0,120})?$/i;

function field(form: FormData, name: string): string | null {
  const v = form.get(name);
  return typeof v === 'string' ? v : null;
}

function cleanName(value: string | null): string {
  // eslint-disable-next-line no-control-regex -- control characters are exactly what a file name must not keep
  const name = (value ?? '').replace(/[\u0000-\u001f\u007f]/g, '').trim();
  if (name.length > 255) throw new HttpError(400, 'file_name_too_long');
  return name;
}

function cleanMime(value: string | null): string {
  const mime = (value ?? '').trim();
  if (mime === '') return OCTET;
  if (!MIME.test(mime)) throw new HttpError(400, 'bad_mime');
  return mime.toLowerCase();
}

/** The AAD members an envelope names, when its AAD text is a JSON object. */
function aadMembers(aadText: string | null): { file_name?: unknown; mime?: unknown } {
  try {
    const parsed: unknown = JSON.parse(aadText ?? '');
    return parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export async function readUpload(ctx: ServerContext, req: ApiRequest): Promise<ReceivedUpload> {
  const form = await req.form();
  const file = form.get('file');
  if (!file || typeof file === 'string') throw new HttpError(400, 'file_required');
  const sealed = new Uint8Array(await file.arrayBuffer());
  if (sealed.length === 0) throw new HttpError(400, 'empty_file');

  if (field(form, 'enc_media') !== '1') {
    return { bytes: sealed, name: cleanName(file.name), mime: cleanMime(file.type), encrypted: false };
  }

  const name = cleanName(field(form, 'orig_name'));
  const mime = cleanMime(field(form, 'orig_mime'));
  // The client names "application/octet-stream" in the form for a file without a type, while
  // the authenticated data keeps the empty text.
  const aad = aadMembers(field(form, 'enc_aad'));
  const expectMime = mime === OCTET && aad.mime === '' ? '' : (field(form, 'orig_mime') ?? '');
  try {
    const bytes = openUploadEnvelope(
      ctx,
      {
        enc_version: field(form, 'enc_version') ?? undefined,
        enc_key_id: field(form, 'enc_key_id') ?? undefined,
        enc_session_id: field(form, 'enc_session_id') ?? undefined,
        enc_nonce: field(form, 'enc_nonce') ?? undefined,
        enc_aad: field(form, 'enc_aad') ?? undefined,
        enc_client_public_jwk: field(form, 'enc_client_public_jwk') ?? undefined,
      },
      sealed,
      { fileName: field(form, 'orig_name') ?? '', mime: expectMime },
    );
    return { bytes, name, mime, encrypted: true };
  } catch (err) {
    if (err instanceof CloudEnvelopeError) throw new HttpError(400, err.code);
    throw err;
  }
}

/** The image type of a picture by its first bytes (PNG, JPEG, GIF, WebP), else null. */
export function imageTypeOf(bytes: Uint8Array): string | null {
  const starts = (sig: number[], at = 0) => sig.every((b, i) => bytes[at + i] === b);
  if (starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (starts([0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (starts([0x47, 0x49, 0x46, 0x38])) return 'image/gif';
  if (starts([0x52, 0x49, 0x46, 0x46]) && starts([0x57, 0x45, 0x42, 0x50], 8)) return 'image/webp';
  return null;
}
