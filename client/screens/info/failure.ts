import { HostError } from '../../core/host';

/**
 * The text a screen shows for a failure: the error's own text when it has one, else the fallback. A
 * failed host command's text is the host's, never shown.
 */
export function failureText(error: unknown, fallback: string): string {
  if (error instanceof HostError) return fallback;
  if (typeof error === 'string') return error.trim() || fallback;
  const message = (error as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' && message.trim() !== '' ? message.trim() : fallback;
}
