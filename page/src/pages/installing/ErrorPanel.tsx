import { openExternal } from '../../bridge';
import { errorHeadline } from './texts';

/** `offlineInstaller`: null where that installer would not help. */
export function ErrorPanel({ message, offlineInstaller }: { message: string; offlineInstaller: string | null }) {
  return (
    <div class="error-panel" role="alert">
      {/* Scrolls rather than pushing the page out of the window when the text is long. */}
      <p class="error-panel__message" role="region" aria-label="Error message" tabIndex={0}>
        {errorHeadline(message)}
      </p>
      {offlineInstaller !== null && (
        <a
          class="error-panel__link"
          href={offlineInstaller}
          onClick={(e) => {
            e.preventDefault();
            openExternal(offlineInstaller);
          }}
        >
          Click here to try again using the offline installer
        </a>
      )}
    </div>
  );
}
