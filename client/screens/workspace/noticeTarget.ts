// Which dialog a desktop notification belongs to: its tag and click payload name the dialog by kind and
// id, so a click opens that dialog and not another kind's dialog with the same id.
import { dialogKey, type Dialog, type DialogKind } from '../../messaging/records';

const KINDS: readonly DialogKind[] = ['direct', 'group', 'channel', 'secret'];

/** The tag and click payload of a dialog's notification. */
export function dialogNotice(dialog: Pick<Dialog, 'kind' | 'id'>): {
  tag: string;
  payload: { type: 'dialog'; kind: DialogKind; dialogId: string };
} {
  return { tag: `dialog:${dialogKey(dialog)}`, payload: { type: 'dialog', kind: dialog.kind, dialogId: dialog.id } };
}

/** What a clicked notification's payload names: a dialog key, or only an id (a payload without a kind); null for none. */
export function noticeTarget(payload: unknown): { key: string } | { id: string } | null {
  const data = payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
  if (data.type !== 'dialog') return null;
  const id = typeof data.dialogId === 'string' || typeof data.dialogId === 'number' ? String(data.dialogId) : '';
  if (id === '') return null;
  const kind = KINDS.find((k) => k === data.kind);
  return kind ? { key: dialogKey({ kind, id }) } : { id };
}
