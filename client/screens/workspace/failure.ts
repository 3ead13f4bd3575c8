import { HostError } from '../../core/host';

/** The error's own text, else the fallback. A failed host command's text is the host's, never shown. */
export function failureText(error: unknown, fallback: string): string {
  if (error instanceof HostError) return fallback;
  if (error instanceof Error && error.message.trim() !== '') return error.message;
  if (typeof error === 'string' && error.trim() !== '') return error;
  return fallback;
}
