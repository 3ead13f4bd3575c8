// The settings screen: the workspace's client settings and the theme, each flipped at once.
import type { ReactNode } from 'react';
import { Archive, Image, LayoutList, MoonStar, PanelRight, Settings } from 'lucide-react';
import { CHANGE_TEXT } from '../texts';
import { useSnapshot } from '../viewModel';
import type { WorkspacePaneContext } from '../workspace/paneContext';
import { flippedSetting, otherTheme, settingRows, type SettingRowId } from './settingsRows';
import { SessionsSection } from './SessionsSection';
import './account.css';

const TITLE = 'Настройки клиента';

const ICONS: Record<SettingRowId, ReactNode> = {
  compactList: <LayoutList size={20} />,
  wallpaperEnabled: <Image size={20} />,
  openInfoByDefault: <PanelRight size={20} />,
  archiveShortcutVisible: <Archive size={20} />,
  theme: <MoonStar size={20} />,
};

export function SettingsScreen({ context }: { context: WorkspacePaneContext }) {
  const pane = useSnapshot(context);
  const flip = (id: SettingRowId) => {
    if (id === 'theme') context.setTheme(otherTheme(pane.theme));
    else context.setSettings({ [id]: flippedSetting(pane.settings, id)[id] });
  };
  return (
    <section className="account-screen" data-testid="settings-screen" aria-label={TITLE}>
      <header className="account-head">
        <span className="account-head__icon" aria-hidden="true">
          <Settings size={40} />
        </span>
        <div>
          <h1 className="account-head__title">{TITLE}</h1>
          <p className="account-head__line">Основные параметры интерфейса и отображения клиента.</p>
        </div>
      </header>
      <ul className="account-rows">
        {settingRows(pane.settings, pane.theme).map((row) => (
          <li key={row.id} className="account-row">
            <span className="account-row__icon" aria-hidden="true">
              {ICONS[row.id]}
            </span>
            <span className="account-row__text">
              <span className="account-row__title">{row.title}</span>
              <span className="account-row__value" data-testid={`setting-${row.id}`}>
                {row.value}
              </span>
            </span>
            <button
              type="button"
              className="qir-button account-row__action"
              aria-label={`${CHANGE_TEXT}: ${row.title}`}
              onClick={() => flip(row.id)}
            >
              {CHANGE_TEXT}
            </button>
          </li>
        ))}
      </ul>
      <SessionsSection />
    </section>
  );
}
