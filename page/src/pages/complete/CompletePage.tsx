import { useState } from 'preact/hooks';
import { closeWindow, launchApp, openExternal } from '../../bridge';
import { ADDRESSES } from '../../config/addresses';
import { useAppState } from '../../state';
import { CheckMark } from '../../shell/CheckMark';
import { StrokeIcon } from '../../widgets/StrokeIcon';
import { PageColumn } from '../PageColumn';
import { COMPLETION_TEXT, completionCase } from './completion';
import './complete.css';

function WarningIcon({ class: className = 'complete__warning' }: { class?: string }) {
  return (
    <StrokeIcon
      class={className}
      path="M12 9v4m0 4h.01M10.29 3.86L1.82 18a2 2 0 001.71 3h16.94a2 2 0 001.71-3L13.71 3.86a2 2 0 00-3.42 0z"
    />
  );
}

export function CompletePage() {
  const { state } = useAppState();
  const [launching, setLaunching] = useState(false);
  const which = completionCase(state.installChoices, state.ccxError);
  const { title, text } = COMPLETION_TEXT[which];
  const failed = which === 'extension-failed';

  const launch = async () => {
    setLaunching(true);
    try {
      await launchApp();
    } catch {
      setLaunching(false); // the window stays open; the user may try again
      return;
    }
    await closeWindow();
  };

  return (
    <PageColumn page="complete" width="complete">
      <div class={`complete__badge${failed ? ' complete__badge--warning' : ''}`}>
        {failed ? <WarningIcon /> : <CheckMark class="complete__check" strokeWidth={2} />}
      </div>
      <h1 class="page-title complete__title">{title}</h1>
      <p class="complete__text">{text}</p>
      {state.installWarning !== null && (
        <p class="complete__missing">
          <WarningIcon class="complete__missing-icon" />
          <span>{state.installWarning}</span>
        </p>
      )}
      <div class="complete__actions">
        <button type="button" class="btn-primary complete__button" disabled={launching} onClick={launch}>
          Launch Quorel Studio
        </button>
        {which !== 'no-extension' && <span class="complete__or">or</span>}
        {which === 'extension-installed' && (
          <button
            type="button"
            class="btn-secondary complete__button"
            onClick={async () => {
              await openExternal(ADDRESSES.premiereGuide);
              await closeWindow();
            }}
          >
            Get Started with the Premiere Plugin
          </button>
        )}
        {failed && (
          <button
            type="button"
            class="btn-secondary complete__button"
            onClick={() => openExternal(ADDRESSES.accountDownloads)}
          >
            Install the extension manually
          </button>
        )}
      </div>
      <p class="complete__note">More sound libraries and content packs are available for download inside Quorel Studio.</p>
    </PageColumn>
  );
}
