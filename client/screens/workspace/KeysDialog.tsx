// The «Клавиши» list of the side menu: every key the app answers, in one modal.
import { ModalFrame } from '../components/ModalFrame';
import './sideMenu.css';

export const KEYS_TITLE = 'Клавиши';

/** Each key with what it does, in the order a user meets them. */
export const KEYS: ReadonlyArray<{ keys: string; action: string }> = [
  { keys: 'Tab, Shift+Tab', action: 'Перейти к следующему или предыдущему элементу' },
  { keys: 'Ctrl+K', action: 'Поиск по чатам' },
  { keys: '↑, ↓ в списке чатов', action: 'Перейти к соседнему чату в списке' },
  { keys: 'Enter, пробел', action: 'Открыть выбранный чат или нажать кнопку' },
  { keys: 'Alt+↑, Alt+↓', action: 'Предыдущий или следующий чат' },
  { keys: 'Ctrl+F', action: 'Поиск в открытом чате' },
  { keys: 'Enter', action: 'Отправить сообщение' },
  { keys: 'Shift+Enter', action: 'Новая строка в сообщении' },
  { keys: '↑ в пустом поле', action: 'Изменить своё последнее сообщение' },
  { keys: 'Клавиша меню, Shift+F10', action: 'Меню чата или сообщения' },
  { keys: 'Esc', action: 'Закрыть меню или окно, отменить ответ или правку, вернуться к списку' },
  { keys: 'Ctrl+D, Ctrl+E', action: 'Микрофон и камера во время звонка' },
  { keys: 'Ctrl+=, Ctrl+-', action: 'Крупнее или мельче' },
  { keys: 'Ctrl+0', action: 'Обычный размер' },
];

export function KeysDialog({ onClose }: { onClose(): void }) {
  return (
    <ModalFrame title={KEYS_TITLE} onClose={onClose} width={520} testId="keys-dialog">
      <dl className="ws-keys">
        {KEYS.map((row) => (
          <div key={row.keys} className="ws-keys__row">
            <dt className="ws-keys__keys">{row.keys}</dt>
            <dd className="ws-keys__action">{row.action}</dd>
          </div>
        ))}
      </dl>
    </ModalFrame>
  );
}
