import type { DiskFigures } from './location';

/** What the page is waiting for; while it waits for anything, Browse and Install are off. */
export type LocationActivity = 'loading' | 'browsing' | 'checking' | null;

export interface LocationState {
  /** The folder on show. */
  shown: string;
  /** The folder an earlier installation recorded, once asked; null when none. */
  recorded: string | null;
  activity: LocationActivity;
  /** The last figures that came for the folder then on show. */
  figures: { path: string; disk: DiskFigures } | null;
  /**
   * The folder whose figures are awaited. A new object each time they are wanted, so wanting
   * them again for the same folder asks the core again.
   */
  figuresWanted: { path: string } | null;
  /** Why the folder on show cannot be used, as the writability check said. */
  validation: string | null;
}

export type LocationAction =
  | { type: 'locationLoaded'; recorded: string | null; defaultPath: string }
  | { type: 'folderChosen'; path: string }
  | { type: 'pickerOpened' }
  /** `path`: the folder picked; null when the picker was cancelled or could not open. */
  | { type: 'pickerClosed'; path: string | null }
  /** `disk`: null when the core had no figures or refused. */
  | { type: 'diskSpaceAnswered'; path: string; disk: DiskFigures | null }
  | { type: 'checkStarted' }
  /** `failure`: null when the folder can be written to. */
  | { type: 'checkAnswered'; path: string; failure: string | null };

/** A later visit starts from the folder the user chose on an earlier one. */
export const initialLocationState = (contentLocation: string | null): LocationState => ({
  shown: contentLocation ?? '',
  recorded: null,
  activity: 'loading',
  figures: null,
  figuresWanted: null,
  validation: null,
});

const showing = (s: LocationState, path: string): LocationState => ({
  ...s,
  shown: path,
  figuresWanted: { path },
  validation: null, // it named the folder that is no longer shown
});

export function locationReducer(s: LocationState, a: LocationAction): LocationState {
  switch (a.type) {
    case 'locationLoaded':
      // A recorded folder wins; else the one chosen before, else the default.
      return { ...showing(s, a.recorded ?? (s.shown || a.defaultPath)), recorded: a.recorded, activity: null };
    case 'folderChosen':
      return showing(s, a.path);
    case 'pickerOpened':
      return { ...s, activity: 'browsing' };
    case 'pickerClosed': {
      const closed = { ...s, activity: null };
      return a.path === null ? closed : showing(closed, a.path);
    }
    case 'diskSpaceAnswered': {
      // Figures belong to the folder they were asked for and count only while it is shown.
      const figures = a.disk !== null && s.shown === a.path ? { path: a.path, disk: a.disk } : s.figures;
      const figuresWanted = s.figuresWanted?.path === a.path ? null : s.figuresWanted;
      return { ...s, figures, figuresWanted };
    }
    case 'checkStarted':
      return { ...s, activity: 'checking', validation: null };
    case 'checkAnswered':
      // An answer about a folder no longer shown says nothing about the one that is.
      return { ...s, activity: null, validation: s.shown === a.path ? a.failure : s.validation };
  }
}

/** The figures of the folder on show, when they came. */
export const shownDisk = (s: LocationState): DiskFigures | null =>
  s.figures !== null && s.figures.path === s.shown ? s.figures.disk : null;

/** The disk panel waits while the figures of the folder on show are on their way. */
export const diskPanelShown = (s: LocationState): boolean =>
  s.activity !== 'loading' && s.figuresWanted?.path !== s.shown;
