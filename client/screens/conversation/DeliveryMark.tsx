// The delivery mark of a message of one's own: a clock while it waits, a tick once the server has it,
// a warning with its words when it did not go. The mark's name is its state, for screen readers.
import { AlertCircle, Check, Clock } from 'lucide-react';
import type { DeliveryState } from '../../messaging/outbox';
import { FAILED_TEXT, PENDING_TEXT, SENT_TEXT } from '../workspace/outbox/outboxTexts';
import './delivery.css';

const MARKS = {
  pending: { Icon: Clock, label: PENDING_TEXT },
  sent: { Icon: Check, label: SENT_TEXT },
  failed: { Icon: AlertCircle, label: FAILED_TEXT },
} as const;

export function DeliveryMark({ state }: { state: DeliveryState }) {
  const { Icon, label } = MARKS[state];
  return (
    <span className={`delivery-mark is-${state}`} role="img" aria-label={label} title={label} data-delivery={state}>
      <Icon size={12} strokeWidth={2.4} aria-hidden="true" />
      {state === 'failed' && (
        <span className="delivery-mark__text" aria-hidden="true">
          {label}
        </span>
      )}
    </span>
  );
}
