// Profile and user directory: the profile with its field updates and picture, search and lookup.
import { HttpError, parseId, type ServerContext } from '../context';
import { displayName } from './names';
import { PROFILE_FIELDS, UserStore, type ProfileField, type ProfileRow, type UserCardRow } from '../store/users';
import { bodyObject, withoutMarks, type Json } from '../validate';
import { forgetUploads, storeFile } from './media';
import { imageTypeOf } from './media/upload';

const FIELD_LIMITS: Record<ProfileField, number> = { name: 64, otchestvo: 64, familia: 64, about: 500, birthday: 10 };

/** A calendar date "YYYY-MM-DD" that exists and is not in the future. */
export function validBirthday(value: string, today = new Date()): boolean {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== mo - 1 || date.getUTCDate() !== d) return false;
  return y >= 1900 && date.getTime() <= today.getTime();
}

/** The stored value of a profile field update: birthday empty → null, other fields keep "". */
export function fieldValue(field: ProfileField, value: unknown): string | null {
  if (value !== null && value !== undefined && typeof value !== 'string') throw new HttpError(400, 'bad_value');
  const text = (value ?? '').trim();
  if (text.length > FIELD_LIMITS[field]) throw new HttpError(400, 'value_too_long');
  if (field === 'birthday') {
    if (text === '') return null;
    if (!validBirthday(text)) throw new HttpError(400, 'bad_birthday');
    return text;
  }
  // eslint-disable-next-line no-control-regex -- control characters other than tab and line breaks are refused
  if (/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/.test(text)) throw new HttpError(400, 'bad_value');
  if (field !== 'about' && /[\r\n]/.test(text)) throw new HttpError(400, 'bad_value');
  return field === 'about' ? text : withoutMarks(text);
}

function profileAnswer(p: ProfileRow, chats: ReturnType<UserStore['chats']>): Json {
  const entry = (c: (typeof chats)[number]) => {
    const isOwner = c.role === 'owner' || c.owner_id === p.id;
    return { id: c.id, kind: c.kind, name: c.title ?? '', avatar_url: c.avatar_url ?? '', role: c.role, is_owner: isOwner, users: c.users };
  };
  return {
    id: p.id,
    login: p.login,
    id_new: p.id_new,
    // The account key is kept only as a hash, so it cannot be handed back.
    key_qir: '',
    name: p.name,
    otchestvo: p.otchestvo,
    familia: p.familia,
    first_name: p.name,
    middle_name: p.otchestvo,
    last_name: p.familia,
    about: p.about,
    birthday: p.birthday,
    avatar_url: p.avatar_url ?? '',
    channels: chats.filter((c) => c.kind === 'channel').map(entry),
    groups: chats.filter((c) => c.kind === 'group').map(entry),
  };
}

export function userCard(u: UserCardRow): Json {
  return { id: u.id, login: u.login, name: displayName(u), id_new: u.id_new, avatar_url: u.avatar_url };
}

export function register(ctx: ServerContext): void {
  const users = new UserStore(ctx.db);

  ctx.route('GET', '/api/profile', (req) => {
    const me = ctx.requireActor(req, req.query.id_user, 'id_user');
    const p = users.profile(me);
    if (!p) throw new HttpError(404, 'user_not_found');
    return { json: profileAnswer(p, users.chats(me)) };
  });

  ctx.route('POST', '/api/profile/update', (req) => {
    const body = bodyObject(req.body);
    const me = ctx.requireActor(req, body.id_user, 'id_user');
    const field = body.field;
    if (typeof field !== 'string' || !(PROFILE_FIELDS as readonly string[]).includes(field)) {
      throw new HttpError(400, 'bad_field');
    }
    const value = fieldValue(field as ProfileField, body.value);
    users.updateField(me, field as ProfileField, value);
    return { json: { ok: true, field, value } };
  });

  ctx.route('POST', '/api/profile/upload_avatar', async (req) => {
    const form = await req.form();
    const me = ctx.requireActor(req, form.get('id_user'), 'id_user');
    const file = form.get('file');
    if (!file || typeof file === 'string') throw new HttpError(400, 'file_required');
    const bytes = new Uint8Array(await file.arrayBuffer());
    const type = imageTypeOf(bytes);
    if (!type) throw new HttpError(400, 'not_an_image');
    const previous = users.card(me)?.avatar_url;
    const publicPath = storeFile(ctx, 'avatars', bytes, {
      userId: me,
      origName: file.name || 'avatar',
      mime: type,
      encrypted: false,
      prefix: `u${me}_`,
    });
    users.setAvatar(me, publicPath);
    if (previous) forgetUploads(ctx, [previous], [me]);
    return { json: { ok: true, avatar_url: publicPath } };
  });

  ctx.route('GET', '/api/users/search', (req) => {
    const me = ctx.requireActor(req, req.query.exclude_id, 'exclude_id');
    ctx.limiter.check('user_search', `user:${me}`, ctx.addressOf(req));
    const q = (req.query.q ?? '').trim();
    if (q.length < 2) return { json: { items: [] } };
    if (q.length > 100) throw new HttpError(400, 'q_too_long');
    const items = users.search(me, q).map((u) => ({
      ...userCard(u),
      has_private_chat: u.has_private_chat ? 1 : 0,
      has_secret_session: u.has_secret_session ? 1 : 0,
    }));
    return { json: { items } };
  });

  ctx.route('GET', '/api/users/:id', (req) => {
    ctx.limiter.account('user-reads', ctx.requireUser(req));
    const id = parseId(req.params.id);
    const u = id == null ? null : users.card(id);
    if (!u) throw new HttpError(404, 'user_not_found');
    return { json: { user: userCard(u) } };
  });
}
