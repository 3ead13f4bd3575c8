// Device bans as the sign-in screen and the boot read them out of failed account requests.
import { banInfoFrom, type BanInfo } from '../core/account';
import { russianDateFormat, toDate } from '../core/time';

/** A member that holds a true value: anything but absent, false, 0, null or an empty text. */
function isTrue(value: unknown): boolean {
  return value !== undefined && value !== null && value !== false && value !== 0 && value !== '';
}

/** A ban described by these members, with the defaults for the missing ones. */
export function withBanDefaults(p: { reason?: unknown; banned_at?: unknown; until_at?: unknown } | null): BanInfo {
  return banInfoFrom({ reason: p?.reason, banned_at: p?.banned_at, until_at: p?.until_at, device_banned: true })!;
}

/** The ban carried by a failed request: its payload holds a true `device_banned`; otherwise none. */
export function banFromError(error: unknown): BanInfo | null {
  const payload = (error as { payload?: unknown } | null)?.payload;
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  return isTrue(p.device_banned) ? withBanDefaults(p) : null;
}

const dateTime = russianDateFormat({
  day: '2-digit',
  month: '2-digit',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
});

/** A server date-time in the local Russian form "15.12.2026, 11:30:57"; an unreadable text stays as it is. */
export function formatBanTime(value: string): string {
  const text = value.trim();
  if (!text) return '';
  const when = toDate(text);
  return when ? dateTime().format(when) : text;
}

/** The three values of the ban notice: reason, when banned and until when. */
export function banNoticeValues(ban: BanInfo): { reason: string; bannedAt: string; until: string } {
  const reason = ban.reason.trim() || withBanDefaults(null).reason;
  const bannedAt = formatBanTime(ban.banned_at) || 'Неизвестно';
  const until = ban.until_at.trim() === 'permanent' ? 'Навсегда' : formatBanTime(ban.until_at) || 'Неизвестно';
  return { reason, bannedAt, until };
}
