// The rows of the settings screen: the four client settings of the workspace and the theme.
export interface ClientSettingsValues {
  compactList: boolean;
  wallpaperEnabled: boolean;
  openInfoByDefault: boolean;
  archiveShortcutVisible: boolean;
}

export type SettingName = keyof ClientSettingsValues;
export type SettingRowId = SettingName | 'theme';

export interface SettingRow {
  id: SettingRowId;
  title: string;
  value: string;
}

const CLIENT_ROWS: { id: SettingName; title: string; on: string; off: string }[] = [
  { id: 'compactList', title: 'Компактный список', on: 'Включён', off: 'Выключен' },
  { id: 'wallpaperEnabled', title: 'Фон чата', on: 'Паттерн включён', off: 'Чистый фон' },
  { id: 'openInfoByDefault', title: 'Открывать по умолчанию', on: 'Вкладка Инфо', off: 'Вкладка Чат' },
  { id: 'archiveShortcutVisible', title: 'Архив в списке', on: 'Показывается', off: 'Скрыт' },
];

export function settingRows(settings: ClientSettingsValues, theme: 'light' | 'dark'): SettingRow[] {
  return [
    ...CLIENT_ROWS.map((row) => ({ id: row.id, title: row.title, value: settings[row.id] ? row.on : row.off })),
    { id: 'theme', title: 'Тема', value: theme === 'dark' ? 'Тёмная' : 'Светлая' },
  ];
}

/** The settings after pressing "Изменить" on a client setting's row. */
export function flippedSetting(settings: ClientSettingsValues, name: SettingName): ClientSettingsValues {
  return { ...settings, [name]: !settings[name] };
}

export function otherTheme(theme: 'light' | 'dark'): 'light' | 'dark' {
  return theme === 'dark' ? 'light' : 'dark';
}
